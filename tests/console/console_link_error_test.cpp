// The worker's one error box, "Error Opening Socket": shown by the console
// thread while the worker waits for it, and never in the way of a shutdown.
// Sockets fail to open because the process has no descriptor left.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QTest>
#include <cerrno>
#include <chrono>
#include <thread>

#include "console/message_box.h"
#include "console_fixture.h"

namespace tidewell::test {
namespace {

// Lowers the descriptor limit a little above what is open; TopUp fills every
// free number below it, so that opening a socket fails with EMFILE until Release.
class DescriptorsUsedUp {
  public:
    DescriptorsUsedUp() {
        rlimit limit{};
        if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
        saved_ = limit;
        int highest = 0;
        for (int fd = 0; fd < 4096; ++fd) {
            if (::fcntl(fd, F_GETFD) != -1) highest = fd;
        }
        limit.rlim_cur = static_cast<rlim_t>(highest + 32);
        lowered_ = limit.rlim_cur <= saved_.rlim_cur && ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
    }
    ~DescriptorsUsedUp() { Release(); }
    // Takes whatever numbers came free; true when none is left.
    bool TopUp() {
        for (int i = 0; lowered_ && i < 4096; ++i) {
            const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (fd < 0) return errno == EMFILE;
            fillers_.push_back(fd);
        }
        return false;
    }
    void Release() {
        for (int fd : fillers_) ::close(fd);
        fillers_.clear();
        if (lowered_) ::setrlimit(RLIMIT_NOFILE, &saved_);
        lowered_ = false;
    }

  private:
    rlimit saved_{};
    bool lowered_ = false;
    std::vector<int> fillers_;
};

// Enter in the port edit: the worker drops its connection and, after its pause,
// opens a new socket. The descriptors are used up once the old connection's
// have been given back (by the worker and by the peer) and before that pause ends.
bool ReconnectWithoutDescriptors(ConsoleUnderTest& console, DescriptorsUsedUp& usedUp) {
    CTidewellDlg& dialog = console.Dialog();
    dialog.OnEditReturn(13, ControlOf<CReturnEdit>(dialog, 1005));
    for (int i = 0; i < 500 && dialog.Link().State() == Good; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return dialog.Link().State() != Good && usedUp.TopUp();
}

}  // namespace

class ConsoleLinkErrorTest : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase();
    void cleanupTestCase();
    void socketThatCannotOpenIsReportedThenRetried();
    void closingWhileTheReportWaitsDoesNotHang();

  private:
    std::vector<MessageBoxRequest> boxes;
};

void ConsoleLinkErrorTest::initTestCase() {
    QCoreApplication::setApplicationName("tidewell");
    SetMessageBoxHandler([this](const MessageBoxRequest& request) { boxes.push_back(request); });
}

void ConsoleLinkErrorTest::cleanupTestCase() {
    SetMessageBoxHandler({});
}

void ConsoleLinkErrorTest::socketThatCannotOpenIsReportedThenRetried() {
    boxes.clear();
    ConsoleUnderTest console;
    QVERIFY(console.Connect());
    const int connections = console.Peer().Connections();
    {
        DescriptorsUsedUp usedUp;
        QVERIFY(ReconnectWithoutDescriptors(console, usedUp));
        QVERIFY(QTest::qWaitFor([&] { return usedUp.TopUp() && !boxes.empty(); }, kEventuallyMs));
    }
    QCOMPARE(boxes.front().text, QString("Error Opening Socket"));
    QCOMPARE(boxes.front().icon, QMessageBox::Critical);
    QCOMPARE(boxes.front().title, QString("tidewell"));
    QCOMPARE(boxes.front().parent, static_cast<QWidget*>(&console.Dialog()));
    // Once the box is answered the worker tries again, and now it can.
    QVERIFY(QTest::qWaitFor(
        [&] {
            return console.Peer().Connections() > connections &&
                   console.Dialog().Link().State() == Good;
        },
        kEventuallyMs));
}

void ConsoleLinkErrorTest::closingWhileTheReportWaitsDoesNotHang() {
    boxes.clear();
    auto console = std::make_unique<ConsoleUnderTest>();
    QVERIFY(console->Connect());
    CTidewellDlg& dialog = console->Dialog();
    DescriptorsUsedUp usedUp;
    QVERIFY(ReconnectWithoutDescriptors(*console, usedUp));
    // No events are processed here, so the box stays unshown and the worker waits on it.
    for (int i = 0; i < 500 && dialog.Link().State() != Bad; ++i) {
        usedUp.TopUp();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    QCOMPARE(dialog.Link().State(), Bad);

    QElapsedTimer closing;
    closing.start();
    console.reset();
    QVERIFY2(closing.elapsed() < 3000, qPrintable(QString::number(closing.elapsed())));
    usedUp.Release();
    QCoreApplication::processEvents();
    QVERIFY(boxes.empty());  // the console went before it could show it
}

}  // namespace tidewell::test

QTEST_MAIN(tidewell::test::ConsoleLinkErrorTest)
#include "console_link_error_test.moc"
