// SPDX-License-Identifier: GPL-3.0-or-later
// The Enter-forwarding edit: a bare Enter is reported with the edit as its
// source, no Enter inserts anything or ends the window; every other key edits;
// the range edits keep their selection.
#include "console/widgets/return_edit.h"

#include <QApplication>
#include <QSignalSpy>
#include <QtTest>
#include <memory>

#include "built_window.h"

namespace tidewell::test {

// The tests send key and focus events to CReturnEdit controls, fetched by number from a freshly
// built window, and then look at text, selection and the enterForwarded signal. Key and focus
// tests first show and activate that window, since focus depends on it. One test needs no window
// and sends its event straight to bare edits.
class ReturnEditTest : public QObject {
    Q_OBJECT

  private slots:
    // Runs before every data row too, so text, focus and the dialog's result never carry over from
    // one key to the next.
    void init() { window_ = std::make_unique<BuiltWindow>(); }
    void cleanup() { window_.reset(); }

    void enterIsForwardedAndInsertsNothing_data();
    void enterIsForwardedAndInsertsNothing();
    void otherKeysEditAsUsual();
    void enterWithoutListenerIsSwallowed();
    void rangeEditsKeepTheirSelection();

  private:
    std::unique_ptr<BuiltWindow> window_;
};

void ReturnEditTest::enterIsForwardedAndInsertsNothing_data() {
    QTest::addColumn<int>("id");
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<bool>("forwarded");  // else the key does nothing at all
    const auto add = [](int id, const char* name, Qt::Key key, Qt::KeyboardModifiers modifiers,
                        bool forwarded) {
        QTest::addRow("%d %s", id, name) << id << int(key) << modifiers << forwarded;
    };
    // Five edits with six key combinations each give 30 rows, named like "1005 Return".
    for (int id : {1005, 1008, 1011, 1023, 1030}) {
        add(id, "Return", Qt::Key_Return, Qt::NoModifier, true);
        // The keypad key carries KeypadModifier by itself, so this still counts as a bare Enter;
        // adding Ctrl below makes it one that is not forwarded.
        add(id, "keypad Enter", Qt::Key_Enter, Qt::KeypadModifier, true);
        add(id, "Ctrl+Return", Qt::Key_Return, Qt::ControlModifier, false);
        add(id, "Alt+Return", Qt::Key_Return, Qt::AltModifier, false);
        add(id, "Shift+Return", Qt::Key_Return, Qt::ShiftModifier, false);
        add(id, "Ctrl+keypad Enter", Qt::Key_Enter, Qt::ControlModifier | Qt::KeypadModifier,
            false);
    }
}

void ReturnEditTest::enterIsForwardedAndInsertsNothing() {
    QFETCH(int, id);
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(bool, forwarded);
    QVERIFY(window_->ShowAndActivate());
    auto* edit = window_->Control<CReturnEdit>(id);
    QVERIFY(edit != nullptr);
    edit->setFocus();
    edit->setText("10.1.2.3");
    // Puts the cursor after "10", inside the text, so that an inserted character would split the
    // address.
    edit->setCursorPosition(2);
    QSignalSpy reports(edit, &CReturnEdit::enterForwarded);

    QTest::keyClick(edit, Qt::Key(key), modifiers);

    QCOMPARE(reports.size(), forwarded ? 1 : 0);
    if (forwarded) {
        // 13 is the carriage return code, expected for the keypad key as well.
        QCOMPARE(reports[0][0].toInt(), 13);
        QCOMPARE(reports[0][1].value<CReturnEdit*>(), edit);
    }
    QCOMPARE(edit->text(), QString("10.1.2.3"));
    // The key stopped at the edit: the dialog did not end.
    QVERIFY(window_->Dialog().isVisible());
    // Rejected is also the result of a dialog that has not ended, so this only rules out
    // acceptance; the visibility check above rules out closing.
    QCOMPARE(window_->Dialog().result(), int(QDialog::Rejected));
}

void ReturnEditTest::otherKeysEditAsUsual() {
    QVERIFY(window_->ShowAndActivate());
    auto* range = window_->Control<CReturnEdit>(1008);
    range->setFocus();
    range->setText("12");
    range->end(false);
    QSignalSpy forwarded(range, &CReturnEdit::enterForwarded);
    QTest::keyClicks(range, "5x");
    QCOMPARE(range->text(), QString("125x"));
    QTest::keyClick(range, Qt::Key_Backspace);
    QTest::keyClick(range, Qt::Key_Home);
    QTest::keyClick(range, Qt::Key_Delete);
    // Traced: "125x" loses the x to Backspace, Home moves to the front, and Delete removes the 1,
    // leaving "25".
    QCOMPARE(range->text(), QString("25"));
    QCOMPARE(forwarded.size(), 0);
}

void ReturnEditTest::enterWithoutListenerIsSwallowed() {
    QWidget plainParent;
    auto* child = new CReturnEdit(&plainParent);
    CReturnEdit orphan;
    for (CReturnEdit* edit : {child, &orphan}) {
        edit->setText("abc");
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r");
        // A new key event starts out accepted. Clearing that first means the check below passes
        // only if a receiver accepted it.
        press.ignore();
        QApplication::sendEvent(edit, &press);
        QVERIFY(press.isAccepted());
        QCOMPARE(edit->text(), QString("abc"));
    }
}

void ReturnEditTest::rangeEditsKeepTheirSelection() {
    QVERIFY(window_->ShowAndActivate());
    struct Case {
        int id;
        bool keeps;
    };
    // Only 1008 and 1011 should keep their selection; the other three show that this is not so for
    // every CReturnEdit.
    for (const Case& c : {Case{1008, true}, Case{1011, true}, Case{1023, false}, Case{1005, false},
                          Case{1030, false}}) {
        auto* edit = window_->Control<CReturnEdit>(c.id);
        edit->setFocus();
        // Without real focus here, moving it away would send no focus-out event, and the selection
        // would survive in every case.
        QTRY_VERIFY_WITH_TIMEOUT(edit->hasFocus(), 5000);
        edit->setText("250");
        edit->selectAll();
        // A QLineEdit normally drops its selection when focus moves to another control, which is
        // the moment being tested.
        window_->Control<QWidget>(1001)->setFocus();
        QTRY_VERIFY_WITH_TIMEOUT(!edit->hasFocus(), 5000);
        QVERIFY2(edit->hasSelectedText() == c.keeps, qPrintable(edit->objectName()));
    }
}

}  // namespace tidewell::test

QTEST_MAIN(tidewell::test::ReturnEditTest)
#include "return_edit_test.moc"
