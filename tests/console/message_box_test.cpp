// SPDX-License-Identifier: GPL-3.0-or-later
// The one seam every message box of the console goes through.
#include "console/prompts/message_box.h"

#include <QApplication>
#include <QDialog>
#include <QPushButton>
#include <QTimer>
#include <QtTest>
#include <vector>

namespace tidewell::test {

// These tests drive ShowMessageBox along two paths. With a handler set, the call hands over its
// request and the test compares each field with what it passed in. With none set, a real modal
// QMessageBox opens, and ShowAndAnswer reads it and clicks it from a timer. The handler is state
// shared by the whole process, so it is cleared after each test.
class MessageBoxTest : public QObject {
    Q_OBJECT

  private slots:
    // The handler in messageBoxSeam holds a reference to a local vector, so it must not outlive
    // that test, even when a comparison fails and returns early.
    void cleanup() { SetMessageBoxHandler({}); }
    void messageBoxSeam();
    void realMessageBoxShowsTheRequest_data();
    void realMessageBoxShowsTheRequest();
};

void MessageBoxTest::messageBoxSeam() {
    std::vector<MessageBoxRequest> seen;
    SetMessageBoxHandler([&seen](const MessageBoxRequest& request) { seen.push_back(request); });
    QDialog parent;
    ShowMessageBox({&parent, QMessageBox::Critical, "tidewell", "The IP address is wrong"});
    QCOMPARE(seen.size(), size_t{1});
    QCOMPARE(seen[0].parent, &parent);
    QCOMPARE(seen[0].icon, QMessageBox::Critical);
    QCOMPARE(seen[0].title, QString("tidewell"));
    QCOMPARE(seen[0].text, QString("The IP address is wrong"));
}

// What the real box showed, noted by whoever answered it.
struct ShownBox {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QWidget* parent = nullptr;
    bool modal = false;
    // Zero remains if no box was ever found, so the later check for one button fails.
    int buttons = 0;
};

// Shows the request through the real box (no handler), answers it with OK once
// it is up and returns what it showed; gives up after a bounded number of looks.
ShownBox ShowAndAnswer(const MessageBoxRequest& request) {
    ShownBox shown;
    QTimer answer;
    int looks = 0;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) {
            // At one look every 10 ms, 500 misses take about 5 seconds; the 501st stops the timer.
            if (++looks > 500) answer.stop();
            return;
        }
        answer.stop();
        // Copied before the click, because OK closes the box and its properties may go with it.
        shown = {box->windowTitle(),  box->text(),    box->icon(),
                 box->parentWidget(), box->isModal(), static_cast<int>(box->buttons().size())};
        QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
    });
    // Must start before the call below: the modal box blocks there, and its own event loop
    // delivers the ticks.
    answer.start(10);
    ShowMessageBox(request);
    return shown;
}

void MessageBoxTest::realMessageBoxShowsTheRequest_data() {
    QTest::addColumn<int>("icon");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    // Kept apart from the title passed in: an empty title is expected to appear as
    // "sonar-console", while "Out of Memory" appears unchanged.
    QTest::addColumn<QString>("shownTitle");
    // The console's own boxes, titled with the application's name...
    QTest::newRow("wrong address")
        << int(QMessageBox::Critical) << QString() << "The IP address is wrong"
        << "sonar-console";
    QTest::newRow("socket error") << int(QMessageBox::Critical) << QString()
                                  << "Error Opening Socket"
                                  << "sonar-console";
    QTest::newRow("sockets start-up")
        << int(QMessageBox::Warning) << QString() << "Windows sockets initialization failed."
        << "sonar-console";
    // ...unless a caption is given.
    QTest::newRow("with a caption") << int(QMessageBox::Warning) << "Out of Memory"
                                    << "Memory Allocation Error"
                                    << "Out of Memory";
}

void MessageBoxTest::realMessageBoxShowsTheRequest() {
    QFETCH(int, icon);
    QFETCH(QString, title);
    QFETCH(QString, text);
    QFETCH(QString, shownTitle);
    SetMessageBoxHandler({});
    // Set before the box is built, as the rows with an empty title expect this name.
    QCoreApplication::setApplicationName("sonar-console");
    QDialog console;
    console.show();
    const ShownBox shown =
        ShowAndAnswer({&console, static_cast<QMessageBox::Icon>(icon), title, text});
    QCOMPARE(shown.title, shownTitle);
    QCOMPARE(shown.text, text);
    QCOMPARE(int(shown.icon), icon);
    QCOMPARE(shown.parent, static_cast<QWidget*>(&console));
    QVERIFY(shown.modal);
    QCOMPARE(shown.buttons, 1);
}

}  // namespace tidewell::test

QTEST_MAIN(tidewell::test::MessageBoxTest)
#include "message_box_test.moc"
