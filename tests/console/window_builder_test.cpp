// SPDX-License-Identifier: GPL-3.0-or-later
// The console window built from its template: caption, size and frame, every
// control's kind, place and styles, and the keyboard order.
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSlider>
#include <QtTest>
#include <memory>

#include "built_window.h"
#include "console/widgets/return_edit.h"

namespace tidewell::test {
namespace {

// The widget class each template kind is built as.
const char* ClassFor(ControlKind kind) {
    // There is no default case, so an unlisted kind drops to the empty string below. Text labels
    // and icons share QLabel, which means a class check alone cannot tell them apart.
    switch (kind) {
        case ControlKind::Label:
        case ControlKind::Icon:
            return "QLabel";
        case ControlKind::GroupBox:
            return "QGroupBox";
        case ControlKind::CheckBox:
            return "QCheckBox";
        case ControlKind::PushButton:
            return "QPushButton";
        case ControlKind::ReturnEdit:
            return "tidewell::CReturnEdit";
        case ControlKind::TextBox:
            return "QPlainTextEdit";
        case ControlKind::DropDownList:
        case ControlKind::DropDownCombo:
            return "QComboBox";
        case ControlKind::TrackBar:
            return "tidewell::TrackBar";
    }
    // No Qt class has an empty name, so a kind without a case makes the class comparison fail
    // instead of passing unnoticed.
    return "";
}

// The casts go by base class: QAbstractButton covers both push buttons and check boxes, and
// QLineEdit covers the Enter-forwarding edits. A combo box or track bar matches none of them and
// yields a null string, which compares equal to an empty template caption.
QString CaptionOf(const QWidget* control) {
    if (auto* label = qobject_cast<const QLabel*>(control)) return label->text();
    if (auto* group = qobject_cast<const QGroupBox*>(control)) return group->title();
    if (auto* button = qobject_cast<const QAbstractButton*>(control)) return button->text();
    if (auto* edit = qobject_cast<const QLineEdit*>(control)) return edit->text();
    if (auto* box = qobject_cast<const QPlainTextEdit*>(control)) return box->toPlainText();
    return QString();
}

// The ID of the control that holds `widget` (an editable combo box's field
// belongs to its combo box), or -1.
int IdOf(const QWidget* widget) {
    // Controls carry their ID as object name, so the walk stops at the first name that parses as a
    // number. With the focus in the inner field of combo box 1026, the field's own name is no
    // number, its parent's is, and the result is 1026. A null widget, as when nothing has the
    // focus, gives -1.
    for (; widget != nullptr; widget = widget->parentWidget()) {
        bool isNumber = false;
        const int id = widget->objectName().toInt(&isNumber);
        if (isNumber) return id;
    }
    return -1;
}

// A widget counts as within itself. The walk is needed because a hit test can return an inner
// part, such as a text box's viewport, and not the control.
bool IsWithin(const QWidget* widget, const QWidget* ancestor) {
    for (; widget != nullptr; widget = widget->parentWidget()) {
        if (widget == ancestor) return true;
    }
    return false;
}

}  // namespace

// Qt Test runs the private slots in order of declaration and pairs each `_data` slot with the test
// of the same name. init() and cleanup() surround every data row as well as every plain test, so
// no state carries over from one row to the next through the window.
class WindowBuilderTest : public QObject {
    Q_OBJECT

  private slots:
    void init() { window_ = std::make_unique<BuiltWindow>(); }
    void cleanup() { window_.reset(); }

    void dialogUnitsFollowTheFontMetrics_data();
    void dialogUnitsFollowTheFontMetrics();
    void windowTakesTemplateCaptionSizeAndFrame();
    void everyTemplateRowIsBuiltInPlace();
    void rowsOfEachKindAreTheWindowsOwn_data();
    void rowsOfEachKindAreTheWindowsOwn();
    void controlsKeepTheirPlacesWhenResized();
    void controlsOnGroupBoxesStayOnTop();
    void controlKindsAndStyles_data();
    void controlKindsAndStyles();
    void tabOrderFollowsTheTemplate();

  private:
    std::unique_ptr<BuiltWindow> window_;
};

void WindowBuilderTest::dialogUnitsFollowTheFontMetrics_data() {
    QTest::addColumn<QFont>("font");
    QTest::addColumn<QRect>("dialogUnits");
    QTest::newRow("template font, group box") << TemplateFont() << QRect(7, 44, 418, 34);
    QTest::newRow("template font, window") << TemplateFont() << QRect(0, 0, 445, 531);
    QTest::newRow("large font, label")
        << QFont(TemplateFont().family(), 20) << QRect(15, 17, 64, 10);
    // Small odd units rarely divide evenly by 4 or 8, so this row exercises the rounding.
    QTest::newRow("small font, odd units")
        << QFont(TemplateFont().family(), 6) << QRect(1, 3, 5, 7);
}

void WindowBuilderTest::dialogUnitsFollowTheFontMetrics() {
    QFETCH(QFont, font);
    QFETCH(QRect, dialogUnits);
    const QFontMetrics metrics(font);
    // Dividing by 52.0 keeps the fraction until qRound. A total advance of 286 pixels gives 5.5
    // and so a base of 6, where integer division would give 5.
    const double averageWidth =
        metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") / 52.0;
    const int baseX = qRound(averageWidth);
    const int baseY = metrics.height();
    // The product is formed as a double before the division, so rounding happens once. With a base
    // of 6, 5 horizontal units are 5 * 6 / 4 = 7.5, which becomes 8.
    const auto scale = [](int units, int base, int divisor) {
        return qRound(double(units) * base / divisor);
    };
    // Position and size are scaled separately; the size is not the difference of two rounded
    // edges. With a horizontal base of 6, x = 1 gives 2 and width 5 gives 8, so the right side
    // lies at 10, although 6 units on their own would give 9.
    const QRect expected(scale(dialogUnits.x(), baseX, 4), scale(dialogUnits.y(), baseY, 8),
                         scale(dialogUnits.width(), baseX, 4),
                         scale(dialogUnits.height(), baseY, 8));
    QCOMPARE(DialogUnitsToPixels(dialogUnits, font), expected);
}

void WindowBuilderTest::windowTakesTemplateCaptionSizeAndFrame() {
    QCOMPARE(window_->Dialog().windowTitle(), QString("Quorvel Demo Interface"));
    QCOMPARE(window_->Dialog().font(), TemplateFont());
    QCOMPARE(TemplateFont().pointSize(), 8);
    QCOMPARE(window_->Dialog().size(),
             DialogUnitsToPixels(QRect(0, 0, 445, 531), TemplateFont()).size());
    const Qt::WindowFlags flags = window_->Dialog().windowFlags();
    // Qt::Dialog includes the Qt::Window bit, so testing that flag alone would accept either type.
    // Masking out the type bits and comparing them demands a plain window.
    QCOMPARE(flags & Qt::WindowType_Mask, Qt::Window);
    QVERIFY(flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(flags.testFlag(Qt::WindowMaximizeButtonHint));
    QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(window_->Dialog().minimumSize() != window_->Dialog().maximumSize());  // resizable
    QVERIFY(!window_->Dialog().windowIcon().isNull());
    // No OK or Cancel button of its own.
    QVERIFY(!window_->Controls().contains(1));
    QVERIFY(!window_->Controls().contains(2));
}

void WindowBuilderTest::everyTemplateRowIsBuiltInPlace() {
    const QFont font = TemplateFont();
    int rowsWithId = 0;
    for (const ControlTemplate& row : ConsoleTemplate().controls) {
        // Rows without an ID cannot be looked up by key; they are matched by caption further down.
        if (row.id == kNoId) continue;
        ++rowsWithId;
        const QByteArray name = QByteArray::number(row.id);
        // value() returns a null pointer for a missing key, so the check that follows has to come
        // before any use of the control.
        QWidget* control = window_->Controls().value(row.id);
        QVERIFY2(control != nullptr, name);
        QCOMPARE(control->objectName(), QString::number(row.id));
        // Every control is a direct child of the dialog, even one drawn on a group box. This lets
        // pos() be compared with template coordinates directly, and the search for direct children
        // below depends on it too.
        QVERIFY2(control->parentWidget() == &window_->Dialog(), name);
        // QCOMPARE compares two C strings by content, not by address. className() names the exact
        // class, so a base class name would not match.
        QCOMPARE(control->metaObject()->className(), ClassFor(row.kind));
        QCOMPARE(CaptionOf(control), QString::fromUtf8(row.caption));
        const QRect expected =
            DialogUnitsToPixels(QRect(row.x, row.y, row.width, row.height), font);
        QCOMPARE(control->pos(), expected.topLeft());
        QCOMPARE(control->width(), expected.width());
        const bool isCombo =
            row.kind == ControlKind::DropDownList || row.kind == ControlKind::DropDownCombo;
        // A combo box's template height includes its list.
        if (isCombo) {
            // Only an upper bound is checked, since the closed height comes from the widget and
            // not from the template.
            QVERIFY2(control->height() < expected.height(), name);
        } else {
            QCOMPARE(control->height(), expected.height());
        }
    }
    // Equal counts rule out a built control that has no row. They also rule out two rows with the
    // same ID, because those would share one key and leave the map smaller than the row count.
    QCOMPARE(window_->Controls().size(), rowsWithId);
    QCOMPARE(rowsWithId, 30);
    for (int id : window_->Controls().keys()) QVERIFY(id >= 1000 && id <= 1032);

    // Labels and group boxes without an ID are there with their captions too.
    QStringList expectedCaptions;
    for (const ControlTemplate& row : ConsoleTemplate().controls) {
        if (row.id == kNoId) expectedCaptions << QString::fromUtf8(row.caption);
    }
    QStringList builtCaptions;
    for (QWidget* child : window_->Dialog().findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        // An empty object name marks a control without an ID. Any other unnamed direct child of
        // the dialog would add an entry here and fail the comparison.
        if (child->objectName().isEmpty()) builtCaptions << CaptionOf(child);
    }
    // The order of the children need not be the order of the table. Sorting both lists removes
    // that difference but keeps duplicates, so a caption used three times must also be built three
    // times.
    expectedCaptions.sort();
    builtCaptions.sort();
    QCOMPARE(builtCaptions, expectedCaptions);
    QVERIFY(expectedCaptions.contains("Sonar IP Address: "));
    QCOMPARE(expectedCaptions.count("100"), 3);
}

// Written out from the window's own description, not from the template table,
// so that a wrong caption, kind or rectangle in the table shows here.
void WindowBuilderTest::rowsOfEachKindAreTheWindowsOwn_data() {
    QTest::addColumn<int>("id");  // kNoId: found by its caption
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QRect>("units");
    // Qt Test requires the streamed types to match the declared columns, so the helper converts
    // the C strings to QString in one place.
    const auto row = [](const char* name, int id, const char* className, const char* caption,
                        QRect units) {
        QTest::newRow(name) << id << QString(className) << QString(caption) << units;
    };
    row("label", kNoId, "QLabel", "Sonar IP Address: ", {15, 17, 64, 10});
    row("label by an edit", kNoId, "QLabel", "Port:", {163, 17, 30, 11});
    row("address edit", 1030, "tidewell::CReturnEdit", "127.0.0.1", {79, 15, 64, 13});
    row("port edit", 1005, "tidewell::CReturnEdit", "1700", {182, 15, 35, 12});
    row("range edit", 1023, "tidewell::CReturnEdit", "", {137, 245, 56, 14});
    row("check box", 1013, "QCheckBox", "Sonar On", {14, 171, 51, 12});
    row("push button", 1004, "QPushButton", "Reset Veskar.exe", {111, 57, 71, 16});
    row("drop-down list", 1010, "QComboBox", "", {139, 125, 56, 50});
    row("drop-down with a field", 1026, "QComboBox", "", {269, 270, 64, 50});
    row("NMEA list", 1028, "QComboBox", "", {69, 320, 348, 50});
    row("track bar", 1015, "tidewell::TrackBar", "", {264, 167, 78, 15});
    row("group box with an ID", 1000, "QGroupBox", "System Controls", {7, 44, 418, 34});
    row("group box", kNoId, "QGroupBox", "Low Frequency Sidescan", {7, 154, 418, 65});
    row("output box", 1017, "QPlainTextEdit", "", {14, 368, 399, 61});
    row("status box", 1032, "QPlainTextEdit", "", {228, 454, 182, 45});
}

void WindowBuilderTest::rowsOfEachKindAreTheWindowsOwn() {
    QFETCH(int, id);
    QFETCH(QString, className);
    QFETCH(QString, caption);
    QFETCH(QRect, units);
    // For a kNoId row this lookup is expected to find nothing; the caption search then fills the
    // pointer in.
    QWidget* control = window_->Controls().value(id);
    if (id == kNoId) {
        // The loop goes on after a match on purpose: a second child with the same caption finds
        // the pointer already set and fails the test.
        for (QWidget* child :
             window_->Dialog().findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (child->objectName().isEmpty() && CaptionOf(child) == caption) {
                QVERIFY2(control == nullptr, "the caption is not unique");
                control = child;
            }
        }
    }
    QVERIFY(control != nullptr);
    QCOMPARE(QString(control->metaObject()->className()), className);
    QCOMPARE(CaptionOf(control), caption);
    const QRect expected = DialogUnitsToPixels(units, TemplateFont());
    QCOMPARE(control->pos(), expected.topLeft());
    QCOMPARE(control->width(), expected.width());
    // A combo box's template height includes its dropped list.
    if (className != "QComboBox") QCOMPARE(control->height(), expected.height());
    if (auto* list = qobject_cast<QComboBox*>(control)) {
        // Every combo box row except 1010 is expected to have an editable field. A new row for
        // another plain drop-down list needs this condition extended.
        QCOMPARE(list->isEditable(), id != 1010);
    }
}

void WindowBuilderTest::controlsKeepTheirPlacesWhenResized() {
    // The geometry is recorded only after the window is shown, so changes made by showing it are
    // not mistaken for effects of the resize.
    QVERIFY(window_->ShowAndActivate());
    QHash<int, QRect> before;
    for (auto it = window_->Controls().cbegin(); it != window_->Controls().cend(); ++it) {
        before.insert(it.key(), it.value()->geometry());
    }
    const QSize size = window_->Dialog().size();
    // Both sizes derive from the original one, so the second pass shrinks the window from double
    // to half. A minimum size above half would keep the window from getting there and fail the
    // wait below.
    for (const QSize& newSize : {size * 2, size / 2}) {
        window_->Dialog().resize(newSize);
        // The window system may apply a new size later, so the test waits for it before it looks
        // at the controls.
        QTRY_COMPARE_WITH_TIMEOUT(window_->Dialog().size(), newSize, 5000);
        for (auto it = window_->Controls().cbegin(); it != window_->Controls().cend(); ++it) {
            QCOMPARE(it.value()->geometry(), before.value(it.key()));
        }
    }
}

void WindowBuilderTest::controlsOnGroupBoxesStayOnTop() {
    for (auto it = window_->Controls().cbegin(); it != window_->Controls().cend(); ++it) {
        QWidget* control = it.value();
        // Group boxes are left out because other controls may rightly cover their centre.
        if (qobject_cast<QGroupBox*>(control)) continue;
        const QPoint centre = control->geometry().center();
        // childAt() takes dialog coordinates, which geometry() already uses for a direct child,
        // and returns the topmost widget there. A group box stacked above the control would be
        // returned in its place and fail the check.
        QVERIFY2(IsWithin(window_->Dialog().childAt(centre), control),
                 qPrintable(control->objectName()));
    }
}

// Each row names a control, a Qt property and the value expected of it, so a new style check needs
// only a row here and no code in the test.
void WindowBuilderTest::controlKindsAndStyles_data() {
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("property");
    QTest::addColumn<QVariant>("value");
    // Drop-down lists against editable combo boxes, panel by panel.
    for (int id : {1010, 1012, 1014}) {
        QTest::addRow("%d is a drop-down list", id) << id << "editable" << QVariant(false);
    }
    for (int id : {1016, 1024, 1026, 1028}) {
        QTest::addRow("%d has an editable field", id) << id << "editable" << QVariant(true);
    }
    for (int id : {1009, 1015, 1025}) {
        QTest::addRow("%d minimum", id) << id << "minimum" << QVariant(0);
        QTest::addRow("%d maximum", id) << id << "maximum" << QVariant(10);
        QTest::addRow("%d ticks", id)
            << id << "tickPosition" << QVariant::fromValue(QSlider::TicksBothSides);
        QTest::addRow("%d tick interval", id) << id << "tickInterval" << QVariant(1);
        QTest::addRow("%d horizontal", id)
            << id << "orientation" << QVariant::fromValue(Qt::Horizontal);
    }
    // With autoDefault set, Enter presses the button that has the focus, even though the window
    // has no OK button.
    for (int id : {1002, 1003, 1004, 1018, 1020, 1027}) {
        QTest::addRow("%d flat", id) << id << "flat" << QVariant(true);
        QTest::addRow("%d presses on Enter", id) << id << "autoDefault" << QVariant(true);
    }
    for (int id : {1001, 1006, 1013, 1022}) {
        QTest::addRow("%d toggles itself", id) << id << "checkable" << QVariant(true);
    }
    QTest::newRow("output box read-only") << 1017 << "readOnly" << QVariant(true);
    QTest::newRow("output box no wrap")
        << 1017 << "lineWrapMode" << QVariant::fromValue(QPlainTextEdit::NoWrap);
    QTest::newRow("output box vertical bar")
        << 1017 << "verticalScrollBarPolicy" << QVariant::fromValue(Qt::ScrollBarAlwaysOn);
    QTest::newRow("output box horizontal bar")
        << 1017 << "horizontalScrollBarPolicy" << QVariant::fromValue(Qt::ScrollBarAlwaysOn);
    for (int id : {1019, 1032}) {
        QTest::addRow("%d read-only", id) << id << "readOnly" << QVariant(true);
        QTest::addRow("%d no border", id)
            << id << "frameShape" << QVariant::fromValue(QFrame::NoFrame);
        QTest::addRow("%d no vertical bar", id)
            << id << "verticalScrollBarPolicy" << QVariant::fromValue(Qt::ScrollBarAlwaysOff);
        QTest::addRow("%d no horizontal bar", id)
            << id << "horizontalScrollBarPolicy" << QVariant::fromValue(Qt::ScrollBarAlwaysOff);
    }
    // Tab stops every 32 dialog units, as in any multi-line edit box.
    const int tabStop = DialogUnitsToPixels(QRect(0, 0, 32, 0), TemplateFont()).width();
    for (int id : {1017, 1019, 1032}) {
        QTest::addRow("%d tab stops", id) << id << "tabStopDistance" << QVariant(qreal(tabStop));
    }
    // No edit limits what can be typed beyond the toolkit's usual maximum.
    for (int id : {1005, 1008, 1011, 1023, 1030}) {
        QTest::addRow("%d no input mask", id) << id << "inputMask" << QVariant(QString());
    }
}

void WindowBuilderTest::controlKindsAndStyles() {
    QFETCH(int, id);
    QFETCH(QString, property);
    QFETCH(QVariant, value);
    QWidget* control = window_->Controls().value(id);
    QVERIFY(control != nullptr);
    const QVariant actual = control->property(property.toLatin1());
    // An unknown property name gives an invalid variant. Checking that first reports a misspelt
    // name as such, not as a wrong value.
    QVERIFY2(actual.isValid(), qPrintable(property));
    // Variants of the same type are compared directly. The integer path is only for differing
    // types, and it would lose a fraction, so rows should supply the property's own type where
    // they can.
    if (value.metaType() != actual.metaType() && actual.canConvert<int>()) {
        QCOMPARE(actual.toInt(), value.toInt());  // enumerations compare by value
    } else {
        QCOMPARE(actual, value);
    }
}

void WindowBuilderTest::tabOrderFollowsTheTemplate() {
    // These are 28 of the 30 controls with an ID; group box 1000 is one of the two left out. The
    // order is not numeric: 1011 comes after 1013, and 1030 after 1032.
    const QList<int> expected = {1001, 1002, 1005, 1006, 1008, 1009, 1010, 1012, 1013, 1011,
                                 1014, 1015, 1016, 1022, 1023, 1024, 1025, 1026, 1017, 1019,
                                 1032, 1030, 1003, 1004, 1018, 1020, 1027, 1028};
    QVERIFY(window_->ShowAndActivate());
    // Keyboard focus needs an active window, so this must come after ShowAndActivate().
    window_->Controls().value(expected.first())->setFocus(Qt::TabFocusReason);
    QTRY_COMPARE_WITH_TIMEOUT(IdOf(QApplication::focusWidget()), expected.first(), 5000);

    QList<int> visited = {IdOf(QApplication::focusWidget())};
    for (int step = 0; step < expected.size(); ++step) {
        // Each Tab goes to whichever widget has the focus now. A control that kept the key for
        // itself would appear twice in the list. The 28 presses give 29 entries, the last being
        // the return to the start.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited << IdOf(QApplication::focusWidget());
    }
    // Every tab stop once, in template order, then round to the first again.
    QCOMPARE(visited, expected + QList<int>{expected.first()});

    // Labels and group boxes never take the focus.
    for (QWidget* child : window_->Dialog().findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        // The search covers all direct children, so labels and group boxes without an ID are
        // checked too.
        if (qobject_cast<QLabel*>(child) || qobject_cast<QGroupBox*>(child)) {
            QCOMPARE(child->focusPolicy(), Qt::NoFocus);
        }
    }
}

}  // namespace tidewell::test

// QTEST_MAIN supplies main() with a QApplication, which widgets need. The test class is declared
// in a source file, so its moc output has to be included here.
QTEST_MAIN(tidewell::test::WindowBuilderTest)
#include "window_builder_test.moc"
