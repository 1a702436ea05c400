// SPDX-License-Identifier: GPL-3.0-or-later
// The About box built from its template, the ways it ends, and the program icon.
#include "console/dialog/about_dlg.h"

#include <QLabel>
#include <QPushButton>
#include <QtTest>

#include "console/dialog/window_builder.h"
#include "resources/icon_resource.h"

namespace tidewell::test {

// Checks the About box against the figures of its template, then the four ways to end it, then the
// program icon. Expected places go through DialogUnitsToPixels with the template's font, so the
// figures can stay in dialog units whatever font the platform supplies. The ending test runs once
// per row of its table, on a fresh box each time.
class AboutDlgTest : public QObject {
    Q_OBJECT

  private slots:
    void aboutBoxContents();
    void aboutBoxEnds_data();
    void aboutBoxEnds();
    void programIconHasItsSizes();
};

void AboutDlgTest::aboutBoxContents() {
    CAboutDlg about;
    const QFont font = TemplateFont();
    QCOMPARE(about.windowTitle(), QString("About Tidewell"));
    QCOMPARE(about.size(), DialogUnitsToPixels(QRect(0, 0, 235, 55), font).size());
    // Equal limits mean the user can't resize the box.
    QCOMPARE(about.minimumSize(), about.maximumSize());

    QLabel* text = nullptr;
    QLabel* icon = nullptr;
    // Tells the two labels apart by content: the one without a pixmap is taken as the text, the
    // other as the icon.
    for (QLabel* label : about.findChildren<QLabel*>()) {
        (label->pixmap().isNull() ? text : icon) = label;
    }
    QVERIFY(text != nullptr && icon != nullptr);
    QCOMPARE(text->text(), QString("Tidewell Version 1.0"));
    QCOMPARE(text->textFormat(), Qt::PlainText);
    QCOMPARE(text->geometry(), DialogUnitsToPixels(QRect(40, 10, 119, 8), font));
    // Just the corner is in dialog units; the picture keeps its 32 by 32 pixels whatever the font.
    QCOMPARE(icon->pos(), DialogUnitsToPixels(QRect(11, 17, 20, 20), font).topLeft());
    QCOMPARE(icon->pixmap().size(), QSize(32, 32));

    // The button is found by its control ID, 1, which is its object name.
    auto* ok = about.findChild<QPushButton*>("1");
    QVERIFY(ok != nullptr);
    QCOMPARE(ok->text(), QString("OK"));
    QVERIFY(ok->isDefault());
    QCOMPARE(ok->geometry(), DialogUnitsToPixels(QRect(178, 7, 50, 16), font));
}

void AboutDlgTest::aboutBoxEnds_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("result");
    QTest::newRow("OK clicked") << "ok" << int(QDialog::Accepted);
    QTest::newRow("Enter on the default button") << "enter" << int(QDialog::Accepted);
    QTest::newRow("Escape") << "escape" << int(QDialog::Rejected);
    QTest::newRow("close box") << "close" << int(QDialog::Rejected);
}

void AboutDlgTest::aboutBoxEnds() {
    QFETCH(QString, how);
    QFETCH(int, result);
    CAboutDlg about;
    about.setResult(-1);
    // open() returns at once, where exec() would block before the test could click or type.
    about.open();
    QVERIFY(QTest::qWaitForWindowExposed(&about, 5000));
    auto* ok = about.findChild<QPushButton*>("1");
    if (how == "ok") QTest::mouseClick(ok, Qt::LeftButton);
    // Sent to the dialog and not to the button, so that it has to find the default button itself.
    if (how == "enter") QTest::keyClick(&about, Qt::Key_Return);
    if (how == "escape") QTest::keyClick(&about, Qt::Key_Escape);
    if (how == "close") about.close();
    QTRY_VERIFY_WITH_TIMEOUT(!about.isVisible(), 5000);
    QCOMPARE(about.result(), result);
}

void AboutDlgTest::programIconHasItsSizes() {
    const QIcon icon = ProgramIcon();
    QVERIFY(!icon.isNull());
    const QList<QSize> sizes = icon.availableSizes();
    for (int side : {16, 32, 48})
        QVERIFY2(sizes.contains(QSize(side, side)), qPrintable(QString::number(side)));
}

}  // namespace tidewell::test

QTEST_MAIN(tidewell::test::AboutDlgTest)
#include "about_dlg_test.moc"
