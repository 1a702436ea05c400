// The real programs together: topside-sim on its default 127.0.0.1:1700 and
// tidewell on the offscreen platform. From the simulator's own account of what
// it received: the 27 resync commands in their order, then a status request.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QStringList>
#include <QTest>
#include <chrono>
#include <string_view>
#include <thread>

#include "console_fixture.h"
#include "protocol/message_format.h"

extern char** environ;

namespace tidewell::test {
namespace {

constexpr int kStartMs = 10000;
constexpr int kStatusRequestMs = 20000;
constexpr int kPollMs = 20;

// A program run for the test, its standard output collected; killed and reaped
// when the object goes. Spawned rather than forked, so that a process with
// threads (and a thread sanitizer) can start it safely.
class ChildProcess {
  public:
    ChildProcess(const char* path, const std::vector<std::string>& environment) {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        std::vector<char*> env;
        const auto overridden = [&](std::string_view entry) {
            for (const std::string& own : environment) {
                if (entry.substr(0, entry.find('=')) == own.substr(0, own.find('='))) return true;
            }
            return false;
        };
        for (char** entry = environ; *entry != nullptr; ++entry) {
            if (!overridden(*entry)) env.push_back(*entry);
        }
        for (const std::string& entry : environment)
            env.push_back(const_cast<char*>(entry.c_str()));
        env.push_back(nullptr);
        char* argv[] = {const_cast<char*>(path), nullptr};
        if (::posix_spawn(&pid_, path, &actions, nullptr, argv, env.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        outFd_ = out[0];
        ::fcntl(outFd_, F_SETFL, O_NONBLOCK);
    }
    ~ChildProcess() {
        Stop(SIGKILL);
        if (outFd_ >= 0) ::close(outFd_);
    }
    bool Started() const { return pid_ > 0; }
    // Everything printed so far.
    const std::string& Output() {
        char buffer[4096];
        for (ssize_t n; outFd_ >= 0 && (n = ::read(outFd_, buffer, sizeof buffer)) > 0;) {
            output_.append(buffer, static_cast<std::size_t>(n));
        }
        return output_;
    }
    void Stop(int signal) {
        if (pid_ <= 0) return;
        ::kill(pid_, signal);
        for (int i = 0; i < kStartMs / kPollMs; ++i) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

  private:
    pid_t pid_ = -1;
    int outFd_ = -1;
    std::string output_;
};

// The frames the simulator reported receiving, as described on its "rx" lines.
QStringList ReceivedLines(const std::string& output) {
    QStringList received;
    for (const QString& line : QString::fromStdString(output).split('\n')) {
        const qsizetype at = line.indexOf("  rx  ");
        if (at >= 0) received.append(line.mid(at + 6).trimmed());
    }
    return received;
}

QString Describe(const FrameBytes& frame) {
    auto message = std::make_unique<SonarMessage>();
    LoadMessage(frame, *message);
    return QString::fromStdString(DescribeFrame(*message)).trimmed();
}

}  // namespace

class ConsoleEndToEndTest : public QObject {
    Q_OBJECT
  private slots:
    void consoleResyncsThenPollsTheSimulator();
};

void ConsoleEndToEndTest::consoleResyncsThenPollsTheSimulator() {
    ChildProcess sim(TOPSIDE_SIM_PATH, {});
    QVERIFY(sim.Started());
    QVERIFY2(QTest::qWaitFor([&] { return sim.Output().find("listening on") != std::string::npos; },
                             kStartMs),
             sim.Output().c_str());

    ChildProcess console(TIDEWELL_PATH, {"QT_QPA_PLATFORM=offscreen"});
    QVERIFY(console.Started());
    const bool polled = QTest::qWaitFor(
        [&] { return ReceivedLines(sim.Output()).contains("status request"); }, kStatusRequestMs);
    console.Stop(SIGKILL);
    sim.Stop(SIGTERM);
    const std::string output = sim.Output();
    QVERIFY2(polled, output.c_str());

    const QStringList received = ReceivedLines(output);
    const std::vector<FrameBytes> resync = DefaultResync();
    QVERIFY2(received.size() >= 28, output.c_str());
    for (std::size_t i = 0; i < resync.size(); ++i) {
        const QString& line = received[static_cast<qsizetype>(i)];
        // The clock message carries the console's own time.
        if (i == 5) {
            QVERIFY2(line.startsWith("clock  "), qPrintable(line));
        } else {
            QCOMPARE(line, Describe(resync[i]));
        }
    }
    QCOMPARE(received[27], QString("status request"));
}

}  // namespace tidewell::test

QTEST_MAIN(tidewell::test::ConsoleEndToEndTest)
#include "console_end_to_end_test.moc"
