// The console window built from its template, the Enter-forwarding edit, the
// message-box seam and the About box, on Qt's offscreen platform.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSet>
#include <QSlider>
#include <QTimer>
#include <QtTest>
#include <memory>
#include <vector>

#include "console/about_dlg.h"
#include "console/field_width_validator.h"
#include "console/message_box.h"
#include "console/return_edit.h"
#include "console/window_builder.h"
#include "resources/strings.h"

using namespace tidewell;

namespace {

// Stands in for the console: a dialog that records every forwarded Enter.
class RecordingDialog : public QDialog, public ReturnReceiver {
  public:
    // The source pointer is not owned; tests only compare it with the edit they typed into.
    struct Call {
        int character;
        CReturnEdit* source;
    };
    // The call is recorded and nothing else happens. The dialog never ends itself here, so a test
    // that finds it closed knows the key travelled further than the edit.
    int OnEditReturn(int character, CReturnEdit* source) override {
        calls.push_back({character, source});
        return 0;
    }
    // The list is never cleared within a test. It starts empty because init() creates a new dialog
    // each time.
    std::vector<Call> calls;
};

// The widget class each template kind is built as.
const char* ClassFor(ControlKind kind) {
    // Leaving out a default case sends any unlisted kind to the empty string at the end, which
    // equals no class name and so fails the comparison.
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
            return "QSlider";
    }
    return "";
}

// The order of the casts does not matter, as no widget here matches two of them. Widgets without a
// caption, such as combo boxes and sliders, give a null string, and QString treats that as equal
// to an empty one.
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
    // The search starts at the widget itself and climbs through its parents, skipping names that
    // are not numbers. From the inner field of combo box 1016 it takes one step up and returns
    // 1016; a null widget returns -1 at once.
    for (; widget != nullptr; widget = widget->parentWidget()) {
        bool isNumber = false;
        const int id = widget->objectName().toInt(&isNumber);
        if (isNumber) return id;
    }
    return -1;
}

// The comparison includes the starting widget, and a null start gives false, so a hit test that
// found nothing counts as a failure.
bool IsWithin(const QWidget* widget, const QWidget* ancestor) {
    for (; widget != nullptr; widget = widget->parentWidget()) {
        if (widget == ancestor) return true;
    }
    return false;
}

}  // namespace

// Every test function and every data row gets its own dialog from init() and gives it up in
// cleanup(). The tests can therefore type, resize and move the focus without undoing it.
class WindowTests : public QObject {
    Q_OBJECT

  private slots:
    void init();
    void cleanup();

    void dialogUnitsFollowTheFontMetrics_data();
    void dialogUnitsFollowTheFontMetrics();
    void windowTakesTemplateCaptionSizeAndFrame();
    void everyTemplateRowIsBuiltInPlace();
    void controlsKeepTheirPlacesWhenResized();
    void controlsOnGroupBoxesStayOnTop();
    void controlKindsAndStyles_data();
    void controlKindsAndStyles();
    void tabOrderFollowsTheTemplate();

    void enterIsForwardedAndInsertsNothing_data();
    void enterIsForwardedAndInsertsNothing();
    void otherKeysEditAsUsual();
    void enterReachesAReceiverFurtherUp();
    void enterWithoutReceiverIsSwallowed();
    void rangeEditsKeepTheirSelection();
    void fieldThatDoesNotScrollStopsAtItsWidth();

    void aboutBoxContents();
    void aboutBoxEnds_data();
    void aboutBoxEnds();
    void programIconHasItsSizes();
    void stringTable();
    void messageBoxSeam();
    void realMessageBoxShowsTheRequest();

  private:
    std::unique_ptr<RecordingDialog> dialog_;
    // Maps each ID to its widget. The widgets belong to the dialog as its children, so these
    // pointers are valid only as long as `dialog_` lives.
    QHash<int, QWidget*> controls_;

    template <typename T>
    T* Control(int id) const {
        // The result is null both for an unknown ID and for a control of another class, since
        // qobject_cast passes a null pointer through. T has to be a QObject class.
        return qobject_cast<T*>(controls_.value(id));
    }
    void ShowAndActivate();
};

void WindowTests::init() {
    dialog_ = std::make_unique<RecordingDialog>();
    // The builder fills an existing dialog, so the dialog has to be created first.
    controls_ = BuildConsoleWindow(dialog_.get());
}

void WindowTests::cleanup() {
    // The handler is kept outside the test object and would outlive the test. messageBoxSeam()
    // installs one that refers to its own local vector, so it has to go before another test can
    // show a message.
    SetMessageBoxHandler({});
    // Cleared before the dialog is destroyed, so the map never holds pointers to deleted widgets.
    controls_.clear();
    dialog_.reset();
}

void WindowTests::ShowAndActivate() {
    dialog_->show();
    dialog_->activateWindow();
    // Focus changes and key handling depend on the window being active, which can happen some time
    // after the request. Tests that move the focus call this helper first.
    QVERIFY(QTest::qWaitForWindowActive(dialog_.get(), 5000));
}

// The rows vary font size and rectangle separately from the window, so a scaling error shows here
// before it shows as many misplaced controls.
void WindowTests::dialogUnitsFollowTheFontMetrics_data() {
    QTest::addColumn<QFont>("font");
    QTest::addColumn<QRect>("dialogUnits");
    QTest::newRow("template font, group box") << TemplateFont() << QRect(7, 44, 418, 34);
    QTest::newRow("template font, window") << TemplateFont() << QRect(0, 0, 445, 531);
    QTest::newRow("large font, label")
        << QFont(TemplateFont().family(), 20) << QRect(15, 17, 64, 10);
    QTest::newRow("small font, odd units")
        << QFont(TemplateFont().family(), 6) << QRect(1, 3, 5, 7);
}

void WindowTests::dialogUnitsFollowTheFontMetrics() {
    QFETCH(QFont, font);
    QFETCH(QRect, dialogUnits);
    const QFontMetrics metrics(font);
    // The average is taken over all 52 letters and rounded once. An advance of 338 pixels gives
    // 6.5, so the horizontal base becomes 7.
    const double averageWidth =
        metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") / 52.0;
    const int baseX = qRound(averageWidth);
    const int baseY = metrics.height();
    // Horizontal units are quarters of the base width and vertical units are eighths of the font
    // height. With a height of 13, 7 units are 7 * 13 / 8 = 11.375, which becomes 11.
    const auto scale = [](int units, int base, int divisor) {
        return qRound(double(units) * base / divisor);
    };
    const QRect expected(scale(dialogUnits.x(), baseX, 4), scale(dialogUnits.y(), baseY, 8),
                         scale(dialogUnits.width(), baseX, 4),
                         scale(dialogUnits.height(), baseY, 8));
    QCOMPARE(DialogUnitsToPixels(dialogUnits, font), expected);
}

void WindowTests::windowTakesTemplateCaptionSizeAndFrame() {
    QCOMPARE(dialog_->windowTitle(), QString("Quorvel Demo Interface"));
    QCOMPARE(dialog_->font(), TemplateFont());
    QCOMPARE(TemplateFont().pointSize(), 8);
    // Only the size is compared, because the position of a top-level window is up to the window
    // system.
    QCOMPARE(dialog_->size(), DialogUnitsToPixels(QRect(0, 0, 445, 531), TemplateFont()).size());
    const Qt::WindowFlags flags = dialog_->windowFlags();
    // The type bits are compared as a whole, since Qt::Dialog also contains the Qt::Window bit and
    // would pass a test of that single flag.
    QCOMPARE(flags & Qt::WindowType_Mask, Qt::Window);
    QVERIFY(flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(flags.testFlag(Qt::WindowMaximizeButtonHint));
    QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(dialog_->minimumSize() != dialog_->maximumSize());  // resizable
    QVERIFY(!dialog_->windowIcon().isNull());
    // No OK or Cancel button of its own.
    QVERIFY(!controls_.contains(1));
    QVERIFY(!controls_.contains(2));
}

void WindowTests::everyTemplateRowIsBuiltInPlace() {
    const QFont font = TemplateFont();
    int rowsWithId = 0;
    for (const ControlTemplate& row : ConsoleTemplate().controls) {
        if (row.id == kNoId) continue;
        ++rowsWithId;
        // Passed as the failure message, so a failing check names the row's ID.
        const QByteArray name = QByteArray::number(row.id);
        QWidget* control = controls_.value(row.id);
        QVERIFY2(control != nullptr, name);
        QCOMPARE(control->objectName(), QString::number(row.id));
        // Having the dialog itself as parent keeps all positions in one coordinate system; a
        // control nested in a group box would have a position relative to that box.
        QVERIFY2(control->parentWidget() == dialog_.get(), name);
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
            QVERIFY2(control->height() < expected.height(), name);
        } else {
            QCOMPARE(control->height(), expected.height());
        }
    }
    // A repeated ID in the template would overwrite a map entry and make the map smaller than the
    // row count; a control without a row would make it larger.
    QCOMPARE(controls_.size(), rowsWithId);
    QCOMPARE(rowsWithId, 30);
    for (int id : controls_.keys()) QVERIFY(id >= 1000 && id <= 1032);

    // Labels and group boxes without an ID are there with their captions too.
    QStringList expectedCaptions;
    for (const ControlTemplate& row : ConsoleTemplate().controls) {
        if (row.id == kNoId) expectedCaptions << QString::fromUtf8(row.caption);
    }
    QStringList builtCaptions;
    for (QWidget* child : dialog_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        // Controls with an ID have it as their object name, so an unnamed child stands for a row
        // without one.
        if (child->objectName().isEmpty()) builtCaptions << CaptionOf(child);
    }
    // Captions repeat and children may be listed in another order than the rows, so sorted lists
    // are compared: order is ignored, the number of each caption is not.
    expectedCaptions.sort();
    builtCaptions.sort();
    QCOMPARE(builtCaptions, expectedCaptions);
    QVERIFY(expectedCaptions.contains("Sonar IP Address: "));
    QCOMPARE(expectedCaptions.count("100"), 3);
}

void WindowTests::controlsKeepTheirPlacesWhenResized() {
    ShowAndActivate();
    QHash<int, QRect> before;
    for (auto it = controls_.cbegin(); it != controls_.cend(); ++it) {
        // Taken after showing, so that only the resizing below can cause a difference.
        before.insert(it.key(), it.value()->geometry());
    }
    const QSize size = dialog_->size();
    // The loop first doubles the original size and then goes to half of it, so controls are
    // checked with the window both larger and smaller than they were laid out for.
    for (const QSize& newSize : {size * 2, size / 2}) {
        dialog_->resize(newSize);
        QTRY_COMPARE_WITH_TIMEOUT(dialog_->size(), newSize, 5000);
        for (auto it = controls_.cbegin(); it != controls_.cend(); ++it) {
            QCOMPARE(it.value()->geometry(), before.value(it.key()));
        }
    }
}

void WindowTests::controlsOnGroupBoxesStayOnTop() {
    for (auto it = controls_.cbegin(); it != controls_.cend(); ++it) {
        QWidget* control = it.value();
        // A group box lies beneath the controls placed on it, so its centre may belong to another
        // widget.
        if (qobject_cast<QGroupBox*>(control)) continue;
        const QPoint centre = control->geometry().center();
        // The hit test returns the innermost widget, for example the viewport of a text box, hence
        // the check through the parents and not a plain comparison.
        QVERIFY2(IsWithin(dialog_->childAt(centre), control), qPrintable(control->objectName()));
    }
}

void WindowTests::controlKindsAndStyles_data() {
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
        // fromValue() stores the enumeration with its own type, so it can match the type the
        // property reports.
        QTest::addRow("%d ticks", id)
            << id << "tickPosition" << QVariant::fromValue(QSlider::TicksBothSides);
        QTest::addRow("%d tick interval", id) << id << "tickInterval" << QVariant(1);
        QTest::addRow("%d horizontal", id)
            << id << "orientation" << QVariant::fromValue(Qt::Horizontal);
    }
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

void WindowTests::controlKindsAndStyles() {
    QFETCH(int, id);
    QFETCH(QString, property);
    QFETCH(QVariant, value);
    QWidget* control = controls_.value(id);
    QVERIFY(control != nullptr);
    // Properties are looked up by name at run time, so a misspelt one compiles; the validity check
    // below catches it.
    const QVariant actual = control->property(property.toLatin1());
    QVERIFY2(actual.isValid(), qPrintable(property));
    // An enumeration may arrive with a different type on each side, so differing types are
    // compared as integers. If the actual value cannot become an integer, the direct comparison
    // reports the mismatch.
    if (value.metaType() != actual.metaType() && actual.canConvert<int>()) {
        QCOMPARE(actual.toInt(), value.toInt());  // enumerations compare by value
    } else {
        QCOMPARE(actual, value);
    }
}

void WindowTests::tabOrderFollowsTheTemplate() {
    // Combo boxes appear under their own ID although an editable one gives the focus to its inner
    // field; IdOf() maps the field back. Controls missing from the list, such as group box 1000,
    // must not be reached by Tab.
    const QList<int> expected = {1001, 1002, 1005, 1006, 1008, 1009, 1010, 1012, 1013, 1011,
                                 1014, 1015, 1016, 1022, 1023, 1024, 1025, 1026, 1017, 1019,
                                 1032, 1030, 1003, 1004, 1018, 1020, 1027, 1028};
    ShowAndActivate();
    controls_.value(expected.first())->setFocus(Qt::TabFocusReason);
    QTRY_COMPARE_WITH_TIMEOUT(IdOf(QApplication::focusWidget()), expected.first(), 5000);

    QList<int> visited = {IdOf(QApplication::focusWidget())};
    // One press per expected entry, so the last press has to wrap round. The starting control is
    // recorded before the loop, making 29 entries for 28 presses.
    for (int step = 0; step < expected.size(); ++step) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited << IdOf(QApplication::focusWidget());
    }
    // Every tab stop once, in template order, then round to the first again.
    QCOMPARE(visited, expected + QList<int>{expected.first()});

    // Labels and group boxes never take the focus.
    for (QWidget* child : dialog_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (qobject_cast<QLabel*>(child) || qobject_cast<QGroupBox*>(child)) {
            QCOMPARE(child->focusPolicy(), Qt::NoFocus);
        }
    }
}

void WindowTests::enterIsForwardedAndInsertsNothing_data() {
    QTest::addColumn<int>("id");
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    // Each of the five edits gets one row for the main key and one for the keypad key, ten in all.
    // The keypad row carries KeypadModifier as a real keypad event does, so a check for "no
    // modifiers" in the edit would fail it.
    for (int id : {1005, 1008, 1011, 1023, 1030}) {
        QTest::addRow("%d Return", id)
            << id << int(Qt::Key_Return) << Qt::KeyboardModifiers(Qt::NoModifier);
        QTest::addRow("%d keypad Enter", id)
            << id << int(Qt::Key_Enter) << Qt::KeyboardModifiers(Qt::KeypadModifier);
    }
}

void WindowTests::enterIsForwardedAndInsertsNothing() {
    QFETCH(int, id);
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    ShowAndActivate();
    auto* edit = Control<CReturnEdit>(id);
    QVERIFY(edit != nullptr);
    edit->setFocus();
    edit->setText("10.1.2.3");
    // The cursor stands inside the text, after "10", so a character inserted by the key would
    // change the comparison below.
    edit->setCursorPosition(2);

    QTest::keyClick(edit, Qt::Key(key), modifiers);

    // keyClick() sends a press and a release, so a count of one also shows that the release is not
    // forwarded.
    QCOMPARE(dialog_->calls.size(), size_t{1});
    // 13 is the carriage return code, expected for the main key and the keypad key alike.
    QCOMPARE(dialog_->calls[0].character, 13);
    QCOMPARE(dialog_->calls[0].source, edit);
    QCOMPARE(edit->text(), QString("10.1.2.3"));
    // The key stopped at the edit: the dialog did not end.
    QVERIFY(dialog_->isVisible());
    QCOMPARE(dialog_->result(), int(QDialog::Rejected));
}

void WindowTests::otherKeysEditAsUsual() {
    ShowAndActivate();
    auto* range = Control<CReturnEdit>(1008);
    range->setFocus();
    range->setText("12");
    range->end(false);
    // The text goes from "12" to "125x". Backspace then leaves "125", and Home with Delete leaves
    // "25". The letter is expected to stay, so this edit must not restrict input to digits.
    QTest::keyClicks(range, "5x");
    QCOMPARE(range->text(), QString("125x"));
    QTest::keyClick(range, Qt::Key_Backspace);
    QTest::keyClick(range, Qt::Key_Home);
    QTest::keyClick(range, Qt::Key_Delete);
    QCOMPARE(range->text(), QString("25"));
    QVERIFY(dialog_->calls.empty());
}

void WindowTests::enterReachesAReceiverFurtherUp() {
    // The receiver is the edit's grandparent, with a plain widget between them, so the edit has to
    // search beyond its direct parent. The dialog on the stack owns both widgets through the
    // parent chain.
    RecordingDialog receiver;
    auto* panel = new QWidget(&receiver);
    auto* edit = new CReturnEdit(panel);
    QTest::keyClick(edit, Qt::Key_Return);
    QCOMPARE(receiver.calls.size(), size_t{1});
    QCOMPARE(receiver.calls[0].source, edit);
}

void WindowTests::enterWithoutReceiverIsSwallowed() {
    QWidget plainParent;
    auto* child = new CReturnEdit(&plainParent);
    CReturnEdit orphan;
    // Two cases without a receiver: an edit whose parents do not implement the interface, and an
    // edit with no parent at all, where the search ends immediately.
    for (CReturnEdit* edit : {child, &orphan}) {
        edit->setText("abc");
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r");
        // Key events start out accepted, so the flag is cleared first. Finding it set afterwards
        // shows that a handler accepted the key. The event is built by hand because keyClick()
        // gives no access to the flag.
        press.ignore();
        QApplication::sendEvent(edit, &press);
        QVERIFY(press.isAccepted());
        QCOMPARE(edit->text(), QString("abc"));
    }
}

void WindowTests::rangeEditsKeepTheirSelection() {
    ShowAndActivate();
    struct Case {
        int id;
        bool keeps;
    };
    // 1008 and 1011 must keep their selection when they lose the focus; the others behave like a
    // normal QLineEdit, which drops it. A change that kept the selection in every edit would fail
    // the last three cases.
    for (const Case& c : {Case{1008, true}, Case{1011, true}, Case{1023, false}, Case{1005, false},
                          Case{1030, false}}) {
        auto* edit = Control<CReturnEdit>(c.id);
        edit->setFocus();
        QTRY_VERIFY_WITH_TIMEOUT(edit->hasFocus(), 5000);
        edit->setText("250");
        edit->selectAll();
        // Any other control that takes the focus would do. setFocus() without a reason does not
        // count as a window or popup change, for which QLineEdit would keep the selection by
        // itself.
        Control<QWidget>(1001)->setFocus();
        QTRY_VERIFY_WITH_TIMEOUT(!edit->hasFocus(), 5000);
        QVERIFY2(edit->hasSelectedText() == c.keeps, qPrintable(edit->objectName()));
    }
}

void WindowTests::fieldThatDoesNotScrollStopsAtItsWidth() {
    ShowAndActivate();
    auto* coupling = Control<QComboBox>(1016);
    QLineEdit* field = coupling->lineEdit();
    field->setFocus();
    QTRY_VERIFY_WITH_TIMEOUT(field->hasFocus(), 5000);
    // Sixty wide letters are meant to overrun the field, so some of them must be refused; the size
    // check below confirms that.
    const QString typed(60, QChar('W'));
    QTest::keyClicks(field, typed);
    // Measured in the field's own font, as the limit is in pixels and not in characters: a field
    // takes more narrow letters than wide ones.
    const int width = QFontMetrics(field->font()).horizontalAdvance(field->text());
    QVERIFY(!field->text().isEmpty());
    QVERIFY(field->text().size() < typed.size());
    QVERIFY(width <= FieldWidthValidator::VisibleTextWidth(*field));
    // A full field can still be shortened.
    const int full = field->text().size();
    // The limit must not block edits that shorten the text, or a full field could never be
    // corrected.
    QTest::keyClick(field, Qt::Key_Backspace);
    QCOMPARE(field->text().size(), full - 1);

    // The wide NMEA field takes a whole sentence.
    QLineEdit* nmea = Control<QComboBox>(1028)->lineEdit();
    nmea->setFocus();
    QTRY_VERIFY_WITH_TIMEOUT(nmea->hasFocus(), 5000);
    // All 27 characters must be accepted, which shows that the limit follows each field's width
    // and is not one fixed length.
    QTest::keyClicks(nmea, "$GPGLL,4916.45,N,12311.12,W");
    QCOMPARE(nmea->text(), QString("$GPGLL,4916.45,N,12311.12,W"));
}

void WindowTests::aboutBoxContents() {
    CAboutDlg about;
    const QFont font = TemplateFont();
    QCOMPARE(about.windowTitle(), QString("About Tidewell"));
    QCOMPARE(about.size(), DialogUnitsToPixels(QRect(0, 0, 235, 55), font).size());
    // Equal minimum and maximum sizes mean that the user cannot resize the box.
    QCOMPARE(about.minimumSize(), about.maximumSize());

    QLabel* text = nullptr;
    QLabel* icon = nullptr;
    // The labels are told apart by their pixmap: the one without is the text, the other the icon.
    // Both must be found before they are used below.
    for (QLabel* label : about.findChildren<QLabel*>()) {
        (label->pixmap().isNull() ? text : icon) = label;
    }
    QVERIFY(text != nullptr && icon != nullptr);
    QCOMPARE(text->text(), QString("Tidewell Version 1.0"));
    QCOMPARE(text->textFormat(), Qt::PlainText);
    QCOMPARE(text->geometry(), DialogUnitsToPixels(QRect(40, 10, 119, 8), font));
    // Only the icon's position comes from dialog units. Its picture is checked in pixels, at 32 by
    // 32, whatever the font.
    QCOMPARE(icon->pos(), DialogUnitsToPixels(QRect(11, 17, 20, 20), font).topLeft());
    QCOMPARE(icon->pixmap().size(), QSize(32, 32));

    // The button is found by object name, which holds its ID as for the controls of the main
    // window.
    auto* ok = about.findChild<QPushButton*>("1");
    QVERIFY(ok != nullptr);
    QCOMPARE(ok->text(), QString("OK"));
    QVERIFY(ok->isDefault());
    QCOMPARE(ok->geometry(), DialogUnitsToPixels(QRect(178, 7, 50, 16), font));
}

void WindowTests::aboutBoxEnds_data() {
    // The action is a plain word that aboutBoxEnds() matches with a chain of comparisons, so a new
    // row with a new word also needs a branch there.
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("result");
    QTest::newRow("OK clicked") << "ok" << int(QDialog::Accepted);
    QTest::newRow("Enter on the default button") << "enter" << int(QDialog::Accepted);
    QTest::newRow("Escape") << "escape" << int(QDialog::Rejected);
    QTest::newRow("close box") << "close" << int(QDialog::Rejected);
}

void WindowTests::aboutBoxEnds() {
    QFETCH(QString, how);
    QFETCH(int, result);
    CAboutDlg about;
    about.setResult(-1);
    // open() shows the box and returns at once, so the test can act on it; exec() would block here
    // until the box closed.
    about.open();
    QVERIFY(QTest::qWaitForWindowExposed(&about, 5000));
    auto* ok = about.findChild<QPushButton*>("1");
    if (how == "ok") QTest::mouseClick(ok, Qt::LeftButton);
    // The key goes to the dialog and not to the button, so it succeeds only if the dialog passes
    // Enter on to its default button.
    if (how == "enter") QTest::keyClick(&about, Qt::Key_Return);
    if (how == "escape") QTest::keyClick(&about, Qt::Key_Escape);
    if (how == "close") about.close();
    // Waiting for the box to disappear comes first, because the result is final only once the box
    // has ended.
    QTRY_VERIFY_WITH_TIMEOUT(!about.isVisible(), 5000);
    QCOMPARE(about.result(), result);
}

void WindowTests::programIconHasItsSizes() {
    const QIcon icon = ProgramIcon();
    QVERIFY(!icon.isNull());
    const QList<QSize> sizes = icon.availableSizes();
    // Only the presence of these three sizes is required; the icon may hold more.
    for (int side : {16, 32, 48})
        QVERIFY2(sizes.contains(QSize(side, side)), qPrintable(QString::number(side)));
}

void WindowTests::stringTable() {
    QCOMPARE(QString(LoadResourceString(IDS_ABOUTBOX)), QString("&About Tidewell..."));
    QCOMPARE(QString(LoadResourceString(IDP_SOCKETS_INIT_FAILED)),
             QString("Windows sockets initialization failed."));
    // The raw pointer is checked for an ID without an entry. Converting it to QString first would
    // turn null into an empty string and hide the difference from an entry with no text.
    QVERIFY(LoadResourceString(102) == nullptr);
}

void WindowTests::messageBoxSeam() {
    std::vector<MessageBoxRequest> seen;
    // The handler captures the local vector by reference and stays installed when the test
    // returns, until cleanup() removes it.
    SetMessageBoxHandler([&seen](const MessageBoxRequest& request) { seen.push_back(request); });
    // The fields are given by position: parent, icon, title and text. Reordering the struct would
    // break this call, and the checks below compare each field on its own.
    ShowMessageBox({dialog_.get(), QMessageBox::Critical, "tidewell", "The IP address is wrong"});
    QCOMPARE(seen.size(), size_t{1});
    QCOMPARE(seen[0].parent, dialog_.get());
    QCOMPARE(seen[0].icon, QMessageBox::Critical);
    QCOMPARE(seen[0].title, QString("tidewell"));
    QCOMPARE(seen[0].text, QString("The IP address is wrong"));
}

void WindowTests::realMessageBoxShowsTheRequest() {
    // An empty handler selects the real box. The test states this itself because everything below
    // depends on it.
    SetMessageBoxHandler({});
    // Set before the box is shown, since the request below has an empty title and the box is
    // expected to fall back to this name.
    QCoreApplication::setApplicationName("tidewell");
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    int buttons = 0;
    // Answers the box once it is up; gives up after a bounded number of looks.
    QTimer answer;
    int looks = 0;
    // ShowMessageBox() does not return until the box is answered, so the answer has to come from a
    // timer that fires inside the box's own event loop. Capturing by reference is fine because the
    // timer is a local of the same function.
    connect(&answer, &QTimer::timeout, this, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) {
            // At one look every 10 ms, giving up after 500 takes about five seconds.
            if (++looks > 500) answer.stop();
            return;
        }
        // Stopped before the click, so that a later tick cannot answer a second time.
        answer.stop();
        // The values are copied while the box is still open, because the test has no access to it
        // once ShowMessageBox() has returned.
        title = box->windowTitle();
        text = box->text();
        icon = box->icon();
        buttons = box->buttons().size();
        box->button(QMessageBox::Ok)->click();
    });
    // The timer has to run before the box is shown, as nothing after that call executes until the
    // box is closed.
    answer.start(10);
    ShowMessageBox({nullptr, QMessageBox::Warning, QString(), "Error Opening Socket"});
    QCOMPARE(title, QString("tidewell"));  // no caption given: the application's name
    QCOMPARE(text, QString("Error Opening Socket"));
    QCOMPARE(icon, QMessageBox::Warning);
    // A single button means that OK is the only answer offered, since the handler above found and
    // clicked OK.
    QCOMPARE(buttons, 1);
}

// The tests need a QApplication, which QTEST_MAIN creates before it runs them. The include after
// it brings in the moc output for the class declared above.
QTEST_MAIN(WindowTests)
#include "window_tests.moc"
