// The one seam every message box of the console goes through.
#include "console/message_box.h"

#include <QApplication>
#include <QDialog>
#include <QPushButton>
#include <QTimer>
#include <QtTest>
#include <vector>

namespace tidewell::test {

class MessageBoxTest : public QObject {
    Q_OBJECT

  private slots:
    void cleanup() { SetMessageBoxHandler({}); }
    void messageBoxSeam();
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

void MessageBoxTest::realMessageBoxShowsTheRequest() {
    SetMessageBoxHandler({});
    QCoreApplication::setApplicationName("tidewell");
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    int buttons = 0;
    // Answers the box once it is up; gives up after a bounded number of looks.
    QTimer answer;
    int looks = 0;
    connect(&answer, &QTimer::timeout, this, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) {
            if (++looks > 500) answer.stop();
            return;
        }
        answer.stop();
        title = box->windowTitle();
        text = box->text();
        icon = box->icon();
        buttons = box->buttons().size();
        box->button(QMessageBox::Ok)->click();
    });
    answer.start(10);
    ShowMessageBox({nullptr, QMessageBox::Warning, QString(), "Error Opening Socket"});
    QCOMPARE(title, QString("tidewell"));  // no caption given: the application's name
    QCOMPARE(text, QString("Error Opening Socket"));
    QCOMPARE(icon, QMessageBox::Warning);
    QCOMPARE(buttons, 1);
}

}  // namespace tidewell::test

QTEST_MAIN(tidewell::test::MessageBoxTest)
#include "message_box_test.moc"
