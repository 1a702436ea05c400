// SPDX-License-Identifier: GPL-3.0-or-later
// The console window on a screen scaled by two (QT_SCALE_FACTOR=2, set by the
// test's environment) and with larger application fonts: it grows as a whole,
// every control keeps its place relative to the others, no text is clipped and
// the icon is drawn from an image made for the scale.
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QtTest>
#include <memory>

#include "console/dialog/about_dlg.h"
#include "console/dialog/window_builder.h"

using namespace tidewell;

namespace {

// The application's font for one test row, put back afterwards.
class ApplicationFontScale {
  public:
    explicit ApplicationFontScale(double scale) : saved_(QApplication::font()) {
        QFont font = saved_;
        font.setPointSizeF(saved_.pointSizeF() * scale);
        QApplication::setFont(font);
    }
    ~ApplicationFontScale() { QApplication::setFont(saved_); }
    ApplicationFontScale(const ApplicationFontScale&) = delete;
    ApplicationFontScale& operator=(const ApplicationFontScale&) = delete;

  private:
    QFont saved_;
};

std::unique_ptr<QDialog> BuildWindow() {
    auto dialog = std::make_unique<QDialog>();
    BuildConsoleWindow(dialog.get());
    dialog->show();
    return dialog;
}

QList<QWidget*> ControlsOf(const QDialog& dialog) {
    return dialog.findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
}

QString Describe(const QWidget* control) {
    QString text;
    if (auto* label = qobject_cast<const QLabel*>(control)) text = label->text();
    if (auto* button = qobject_cast<const QAbstractButton*>(control)) text = button->text();
    return QStringLiteral("%1 %2 \"%3\"")
        .arg(QString::fromLatin1(control->metaObject()->className()), control->objectName(), text);
}

// Whether `value` is `reference` times `ratio`, give or take the rounding of
// two dialog-unit conversions.
bool Scaled(int value, int reference, double ratio) {
    return std::abs(value - reference * ratio) <= 2.0 + 0.01 * value;
}

}  // namespace

class HighDpiTest : public QObject {
    Q_OBJECT
  private slots:
    void screenIsScaledByTwo();
    void windowGrowsWithTheFontAsAWhole_data();
    void windowGrowsWithTheFontAsAWhole();
    void noTextIsClipped_data();
    void noTextIsClipped();
    void iconIsSharpAtTheScale();
};

void HighDpiTest::screenIsScaledByTwo() {
    QCOMPARE(qApp->devicePixelRatio(), 2.0);
    const auto window = BuildWindow();
    QCOMPARE(window->devicePixelRatioF(), 2.0);
}

void HighDpiTest::windowGrowsWithTheFontAsAWhole_data() {
    QTest::addColumn<double>("fontScale");
    QTest::newRow("font x1.25") << 1.25;
    QTest::newRow("font x1.5") << 1.5;
    QTest::newRow("font x2") << 2.0;
}

void HighDpiTest::windowGrowsWithTheFontAsAWhole() {
    QFETCH(double, fontScale);
    const auto reference = BuildWindow();
    const ApplicationFontScale larger(fontScale);
    const auto window = BuildWindow();

    // The window grows with the font (dialog units follow its metrics) ...
    const double ratioX = double(window->width()) / reference->width();
    const double ratioY = double(window->height()) / reference->height();
    // (Not exactly by the font's scale: its pixel sizes and advances are whole numbers.)
    QVERIFY2(ratioX > 1 + (fontScale - 1) / 2 && ratioY > 1 + (fontScale - 1) / 2,
             qPrintable(QStringLiteral("%1 x %2").arg(ratioX).arg(ratioY)));

    // ... and every control with it, keeping its place among the others.
    const QList<QWidget*> before = ControlsOf(*reference);
    const QList<QWidget*> after = ControlsOf(*window);
    QCOMPARE(after.size(), before.size());
    for (qsizetype i = 0; i < before.size(); ++i) {
        const QRect was = before[i]->geometry();
        const QRect is = after[i]->geometry();
        const QString what = Describe(after[i]) + QStringLiteral(": %1,%2 %3x%4 -> %5,%6 %7x%8")
                                                      .arg(was.x())
                                                      .arg(was.y())
                                                      .arg(was.width())
                                                      .arg(was.height())
                                                      .arg(is.x())
                                                      .arg(is.y())
                                                      .arg(is.width())
                                                      .arg(is.height());
        QVERIFY2(Scaled(is.x(), was.x(), ratioX) && Scaled(is.y(), was.y(), ratioY) &&
                     Scaled(is.width(), was.width(), ratioX),
                 qPrintable(what));
        // A closed combo box is as tall as its field, and the icon keeps its pixel size.
        const bool ownHeight =
            qobject_cast<QComboBox*>(after[i]) != nullptr ||
            (qobject_cast<QLabel*>(after[i]) && qobject_cast<QLabel*>(after[i])->text().isEmpty());
        if (!ownHeight) QVERIFY2(Scaled(is.height(), was.height(), ratioY), qPrintable(what));
    }
}

void HighDpiTest::noTextIsClipped_data() {
    QTest::addColumn<double>("fontScale");
    QTest::newRow("desktop font") << 1.0;
    QTest::newRow("font x1.25") << 1.25;
    QTest::newRow("font x1.5") << 1.5;
    QTest::newRow("font x2") << 2.0;
}

void HighDpiTest::noTextIsClipped() {
    QFETCH(double, fontScale);
    const ApplicationFontScale larger(fontScale);
    const auto window = BuildWindow();
    for (QWidget* control : ControlsOf(*window)) {
        if (auto* label = qobject_cast<QLabel*>(control); label && !label->text().isEmpty()) {
            const QFontMetrics metrics(label->font());
            const QRect room = label->contentsRect();
            QVERIFY2(metrics.horizontalAdvance(label->text()) <= room.width() &&
                         metrics.height() <= room.height(),
                     qPrintable(Describe(label) + QStringLiteral(" needs %1x%2, has %3x%4")
                                                      .arg(metrics.horizontalAdvance(label->text()))
                                                      .arg(metrics.height())
                                                      .arg(room.width())
                                                      .arg(room.height())));
        } else if (auto* button = qobject_cast<QAbstractButton*>(control)) {
            // Check boxes and buttons: the caption within what the box or the
            // frame and padding leave of them.
            QStyleOptionButton option;
            option.initFrom(button);
            option.text = button->text();
            const bool isCheckBox = qobject_cast<QCheckBox*>(button) != nullptr;
            const QRect room = button->style()->subElementRect(
                isCheckBox ? QStyle::SE_CheckBoxContents : QStyle::SE_PushButtonContents, &option,
                button);
            const QFontMetrics metrics(button->font());
            QVERIFY2(
                metrics.horizontalAdvance(button->text()) <= room.width() &&
                    metrics.height() <= room.height(),
                qPrintable(Describe(button) + QStringLiteral(" needs %1x%2, has %3x%4")
                                                  .arg(metrics.horizontalAdvance(button->text()))
                                                  .arg(metrics.height())
                                                  .arg(room.width())
                                                  .arg(room.height())));
        } else if (auto* combo = qobject_cast<QComboBox*>(control)) {
            QVERIFY2(combo->height() >= QFontMetrics(combo->font()).height(),
                     qPrintable(Describe(combo)));
        }
    }
}

void HighDpiTest::iconIsSharpAtTheScale() {
    // The window's icon at its 16 and 32 pixels is drawn from images of 32 and
    // 64 device pixels, not enlarged from smaller ones.
    const auto window = BuildWindow();
    for (int side : {16, 32}) {
        const QPixmap pixmap = window->windowIcon().pixmap(QSize(side, side), 2.0);
        QCOMPARE(pixmap.size(), QSize(side * 2, side * 2));
        QVERIFY(window->windowIcon().availableSizes().contains(QSize(side * 2, side * 2)));
    }
    // So is the About box's.
    CAboutDlg about(window.get());
    const QList<QLabel*> labels = about.findChildren<QLabel*>();
    const auto icon = std::find_if(labels.begin(), labels.end(),
                                   [](const QLabel* label) { return !label->pixmap().isNull(); });
    QVERIFY(icon != labels.end());
    QCOMPARE((*icon)->pixmap().devicePixelRatio(), 2.0);
    QCOMPARE((*icon)->pixmap().size(), QSize(64, 64));
}

QTEST_MAIN(HighDpiTest)
#include "high_dpi_test.moc"
