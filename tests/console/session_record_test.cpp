// SPDX-License-Identifier: GPL-3.0-or-later
// The session record as an operator makes it: Ctrl+Shift+R pressed with the
// focus in a range edit, a list and a check box (the keys never reach the
// control); record, stop, record again; what the record holds, read back as
// a reader of the file would; a file that exists is replaced only when the
// dialog says so; a record that can no longer be written gives one message
// while the link keeps its beat; and a past record shown by the history
// window's "Open Record...".
#include "console/session_record/session_record.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QTimer>
#include <QtTest>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>
#include <variant>

#include "console/history/console_history.h"
#include "console/history/history_window.h"
#include "console/history/record_history.h"
#include "console/prompts/file_dialog.h"
#include "console/prompts/message_box.h"
#include "console/session_record/operator_marks.h"
#include "console/session_record/session_record_menu.h"
#include "console/session_record/session_record_panel.h"
#include "console_fixture.h"
#include "link/frame_tap.h"
#include "protocol/command_builders.h"
#include "record/capture_reader.h"

namespace tidewell::test {
namespace {

// Short flushes, so that a file that can no longer be written is found at once.
constexpr record::RecorderOptions kQuickFlush{.flushEvery = std::chrono::milliseconds(20)};

struct Read {
    std::vector<record::StreamChunk> frames;
    std::vector<record::RecordNote> notes;
    std::string error;
};

Read ReadBack(const QString& path) {
    Read read;
    const std::unique_ptr<record::CaptureReader> reader =
        record::CaptureReader::Open(path.toStdString(), 1700, read.error);
    if (!reader) return read;
    record::CaptureItem item;
    while (reader->Next(item)) {
        if (auto* chunk = std::get_if<record::StreamChunk>(&item)) {
            read.frames.push_back(std::move(*chunk));
        } else {
            read.notes.push_back(std::get<record::RecordNote>(item));
        }
    }
    read.error = reader->Error();
    return read;
}

std::vector<FrameBytes> FramesOf(const Read& read, record::Direction direction) {
    std::vector<FrameBytes> frames;
    for (const record::StreamChunk& chunk : read.frames) {
        if (chunk.direction == direction) frames.push_back(chunk.bytes);
    }
    return frames;
}

// Ticks until a status request has gone out and its report has been shown.
bool PollOnce(ConsoleUnderTest& console) {
    CTidewellDlg& dialog = console.Dialog();
    const std::uint32_t received = dialog.Link().MessagesReceived();
    for (int i = 0; i < ConsoleState::kPollEveryTicks; ++i) dialog.OnConsoleTick();
    return QTest::qWaitFor([&] { return dialog.Link().MessagesReceived() > received; },
                           kEventuallyMs);
}

// A disk of 1 MB of this test's own: a tmpfs mounted in a mount namespace of
// the process, made before any thread starts so that every thread sees it.
struct SmallDisk {
    QByteArray folder;  // empty when none could be made
    QString problem;    // then why
};

SmallDisk& TheSmallDisk() {
    static SmallDisk disk;
    return disk;
}

void MakeSmallDisk() {
    SmallDisk& disk = TheSmallDisk();
    const auto fail = [&](const char* step) {
        disk.problem = QStringLiteral("no 1 MB disk of the test's own (%1: %2)")
                           .arg(QLatin1String(step), QString::fromLocal8Bit(std::strerror(errno)));
    };
    if (::unshare(CLONE_NEWNS) != 0) return fail("unshare -m");
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return fail("private mounts");
    QByteArray folder = QDir::tempPath().toLocal8Bit() + "/tidewell-small-disk-XXXXXX";
    if (::mkdtemp(folder.data()) == nullptr) return fail("mkdtemp");
    if (::mount("tidewell-small-disk", folder.constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                "size=1m,mode=0700") != 0) {
        fail("mount tmpfs");
        ::rmdir(folder.constData());
        return;
    }
    disk.folder = folder;
}

void DropSmallDisk() {
    const SmallDisk& disk = TheSmallDisk();
    if (disk.folder.isEmpty()) return;
    ::umount2(disk.folder.constData(), MNT_DETACH);
    ::rmdir(disk.folder.constData());
}

// Writes into `folder` until nothing more fits.
bool FillDisk(const QByteArray& folder) {
    const int fd = ::open((folder + "/filler").constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const std::vector<char> block(64 * 1024, 'x');
    std::size_t size = block.size();
    for (int i = 0; i < 1000 && size > 0; ++i) {
        if (::write(fd, block.data(), size) < 0) {
            if (errno != ENOSPC) break;
            size /= 2;  // down to the last byte that fits
        }
    }
    ::close(fd);
    return size == 0;
}

// True once the writer has closed the record `path`, as the console heard it.
bool Closed(CTidewellDlg& dialog, const QString& path) {
    const SessionRecord& record = dialog.State().GetSessionRecord();
    return QTest::qWaitFor(
        [&] {
            return !record.Recording() && record.LastStopped() &&
                   record.LastStopped()->totals.fileName == path.toStdString();
        },
        kEventuallyMs);
}

std::size_t StatusRequestsAt(const ConsoleUnderTest& console) {
    std::size_t count = 0;
    for (const ReceivedFrame& frame : const_cast<ConsoleUnderTest&>(console).Peer().Frames()) {
        if (frame.bytes == BuildStatusRequest()) ++count;
    }
    return count;
}

}  // namespace

class SessionRecordTest : public QObject {
    Q_OBJECT
  private slots:
    void init();
    void cleanup();
    void shortcutWorksWhereverTheFocusIs_data();
    void shortcutWorksWhereverTheFocusIs();
    void recordStopAndRecordAgain();
    void anExistingFileIsReplacedOnlyWhenTheDialogSaysSo();
    void aRecordThatCannotBeWrittenGivesOneMessageAndTheLinkKeepsItsBeat_data();
    void aRecordThatCannotBeWrittenGivesOneMessageAndTheLinkKeepsItsBeat();
    void openRecordShowsThePastSessionInASecondWindow();
    void theTitleAndThePanelSayWhatIsRecorded();
    void marksGoIntoTheHistoryAndTheRecord();
    void everySessionIsRecordedIntoItsFolder_data();
    void everySessionIsRecordedIntoItsFolder();
    void aFullDiskLeavesItsNoticeUpWhileTheLinkKeepsItsBeat();
    void stoppingOnASlowDiskLeavesTheTickItsBeat();

  private:
    // Answers the next file dialog with `path`.
    void AnswerWith(const QString& path, bool replaceConfirmed = false) {
        answer = {path, replaceConfirmed};
    }

    std::unique_ptr<QTemporaryDir> folder;
    std::vector<FileDialogRequest> dialogs;
    FileDialogAnswer answer;
    std::vector<MessageBoxRequest> boxes;
};

void SessionRecordTest::init() {
    folder = std::make_unique<QTemporaryDir>();
    QVERIFY(folder->isValid());
    dialogs.clear();
    boxes.clear();
    answer = {};
    SetFileDialogHandler([this](const FileDialogRequest& request) {
        dialogs.push_back(request);
        return answer;
    });
    SetMessageBoxHandler([this](const MessageBoxRequest& request) { boxes.push_back(request); });
}

void SessionRecordTest::cleanup() {
    SetFileDialogHandler({});
    SetMessageBoxHandler({});
}

void SessionRecordTest::shortcutWorksWhereverTheFocusIs_data() {
    QTest::addColumn<int>("focus");
    QTest::newRow("range edit") << int(IDC_HF_RANGE);
    QTest::newRow("trigger list") << int(IDC_HF_TRIGGER);
    QTest::newRow("check box") << int(IDC_RECORDING_ON);
}

void SessionRecordTest::shortcutWorksWhereverTheFocusIs() {
    QFETCH(int, focus);
    ConsoleUnderTest console;
    QVERIFY(console.ConnectAndResync());
    CTidewellDlg& dialog = console.Dialog();
    QWidget* control = FocusTargetOf(dialog, focus);
    dialog.activateWindow();
    control->setFocus(Qt::OtherFocusReason);
    QTRY_VERIFY_WITH_TIMEOUT(control->hasFocus(), kEventuallyMs);
    const QString before = ControlState(control);
    const std::string logBefore = dialog.OutputLog();
    QAction* action = dialog.findChild<SessionRecordMenu*>()->RecordAction();
    const QString path = folder->filePath(QStringLiteral("focus.pcapng"));
    AnswerWith(path);

    QTest::keyClick(control, Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier);
    QTRY_COMPARE_WITH_TIMEOUT(dialogs.size(), std::size_t{1}, kEventuallyMs);
    QCOMPARE(dialogs.front().purpose, FileDialogRequest::Purpose::Save);
    // The proposal: the home folder, tidewell-YYYYMMDD-HHMMSS.pcapng.
    const QFileInfo proposed(dialogs.front().path);
    QCOMPARE(proposed.absolutePath(), QDir::homePath());
    QVERIFY2(QRegularExpression(QStringLiteral("^tidewell-\\d{8}-\\d{6}\\.pcapng$"))
                 .match(proposed.fileName())
                 .hasMatch(),
             qPrintable(proposed.fileName()));
    QVERIFY(action->isChecked());
    QCOMPARE(action->text(), QStringLiteral("Stop &Recording (focus.pcapng)"));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(path), kEventuallyMs);

    QTest::keyClick(control, Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier);
    QTRY_VERIFY_WITH_TIMEOUT(!action->isChecked(), kEventuallyMs);
    QCOMPARE(action->text(), QStringLiteral("&Record Session..."));
    QCOMPARE(dialogs.size(), std::size_t{1});
    // Nothing typed, toggled, chosen or sent.
    QCOMPARE(ControlState(control), before);
    QCOMPARE(dialog.OutputLog(), logBefore);
    QVERIFY(boxes.empty());
}

void SessionRecordTest::recordStopAndRecordAgain() {
    ConsoleUnderTest console(kAnsweringTopside);
    CTidewellDlg& dialog = console.Dialog();
    QAction* action = dialog.findChild<SessionRecordMenu*>()->RecordAction();
    const QString first = folder->filePath(QStringLiteral("first.pcapng"));
    const QString second = folder->filePath(QStringLiteral("second.pcapng"));

    const std::int64_t firstStartUs = WallMicroseconds();
    AnswerWith(first);
    action->trigger();
    QVERIFY(action->isChecked());
    QVERIFY(console.ConnectAndResync());
    QVERIFY(PollOnce(console));
    action->trigger();
    QVERIFY(!action->isChecked());
    QVERIFY(Closed(dialog, first));
    const std::int64_t firstEndUs = WallMicroseconds();

    // Not recording: nothing of this poll goes anywhere.
    QVERIFY(PollOnce(console));

    const std::int64_t secondStartUs = WallMicroseconds();
    AnswerWith(second);
    action->trigger();
    QVERIFY(action->isChecked());
    QVERIFY(PollOnce(console));
    action->trigger();
    QVERIFY(Closed(dialog, second));
    const std::int64_t secondEndUs = WallMicroseconds();
    QVERIFY(boxes.empty());

    const Read one = ReadBack(first);
    QVERIFY2(one.error.empty(), one.error.c_str());
    // The 27 frames of the resync in their order, then the poll; its report back.
    std::vector<FrameBytes> expected = DefaultResync();
    expected.push_back(BuildStatusRequest());
    QCOMPARE(FramesOf(one, record::Direction::ToTopside), expected);
    QCOMPARE(FramesOf(one, record::Direction::FromTopside),
             std::vector<FrameBytes>{StatusReportFrame()});
    std::int64_t previousUs = firstStartUs;
    for (const record::StreamChunk& frame : one.frames) {
        QVERIFY(frame.timeUs >= previousUs);
        QVERIFY(frame.timeUs <= firstEndUs);
        previousUs = frame.timeUs;
    }
    // The report came back after its request.
    QCOMPARE(one.frames.back().direction, record::Direction::FromTopside);
    QStringList notes;
    for (const record::RecordNote& note : one.notes) {
        QVERIFY(note.timeUs >= firstStartUs && note.timeUs <= firstEndUs);
        notes << QString::fromStdString(note.text);
    }
    QVERIFY2(
        notes.contains(QStringLiteral("Address applied: 127.0.0.1:%1").arg(console.Peer().Port())),
        qPrintable(notes.join('|')));
    QVERIFY2(notes.contains(QStringLiteral("Link connected")), qPrintable(notes.join('|')));
    // The record says how it began and ended.
    QCOMPARE(notes.front(), QStringLiteral("Recording started; link not connected"));
    QCOMPARE(notes.back(), QStringLiteral("Recording stopped"));
    const std::int64_t connectedUs =
        one.notes[static_cast<std::size_t>(notes.indexOf(QStringLiteral("Link connected")))].timeUs;

    // The second record starts from the link as it was: connected, then the poll.
    const Read two = ReadBack(second);
    QVERIFY2(two.error.empty(), two.error.c_str());
    QCOMPARE(FramesOf(two, record::Direction::ToTopside),
             std::vector<FrameBytes>{BuildStatusRequest()});
    QCOMPARE(FramesOf(two, record::Direction::FromTopside),
             std::vector<FrameBytes>{StatusReportFrame()});
    // Its first note says since when the link has been up: since the first record saw it come up.
    QVERIFY(!two.notes.empty());
    const QDateTime connected =
        QDateTime::fromMSecsSinceEpoch(connectedUs / 1000, QTimeZone::utc());
    QCOMPARE(QString::fromStdString(two.notes.front().text),
             QStringLiteral("Recording started; link connected since %1.%2 UTC")
                 .arg(connected.toString(QStringLiteral("HH:mm:ss")))
                 .arg(connectedUs / 100'000 % 10));
    QCOMPARE(LinkChangeOfNote(two.notes.front().text)->change, LinkChange::Up);
    QCOMPARE(two.notes.back().text, std::string("Recording stopped"));
    for (const record::StreamChunk& frame : two.frames) {
        QVERIFY(frame.timeUs >= secondStartUs && frame.timeUs <= secondEndUs);
    }
}

void SessionRecordTest::anExistingFileIsReplacedOnlyWhenTheDialogSaysSo() {
    ConsoleUnderTest console;
    QAction* action = console.Dialog().findChild<SessionRecordMenu*>()->RecordAction();
    const QString path = folder->filePath(QStringLiteral("kept.pcapng"));
    {
        QFile existing(path);
        QVERIFY(existing.open(QIODevice::WriteOnly));
        existing.write("keep me");
    }
    const auto contents = [&] {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };

    AnswerWith(path, false);
    action->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(boxes.size(), std::size_t{1}, kEventuallyMs);
    QVERIFY(!action->isChecked());
    QVERIFY(boxes.front().text.contains(QStringLiteral("kept.pcapng")));
    QCOMPARE(contents(), QByteArray("keep me"));

    AnswerWith(path, true);
    action->trigger();
    QVERIFY(action->isChecked());
    action->trigger();
    QVERIFY(Closed(console.Dialog(), path));
    QCOMPARE(boxes.size(), std::size_t{1});
    QVERIFY(contents() != QByteArray("keep me"));
    QVERIFY(ReadBack(path).error.empty());
}

void SessionRecordTest::aRecordThatCannotBeWrittenGivesOneMessageAndTheLinkKeepsItsBeat_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("its folder removed") << QStringLiteral("removed");
    QTest::newRow("the disk full") << QStringLiteral("full");
}

void SessionRecordTest::aRecordThatCannotBeWrittenGivesOneMessageAndTheLinkKeepsItsBeat() {
    QFETCH(QString, how);
    ConsoleUnderTest console(kAnsweringTopside, kQuickFlush);
    CTidewellDlg& dialog = console.Dialog();
    QAction* action = dialog.findChild<SessionRecordMenu*>()->RecordAction();
    QVERIFY(console.ConnectAndResync());

    const QString inner = folder->filePath(QStringLiteral("inner"));
    QVERIFY(QDir().mkpath(inner));
    const QString path = QDir(inner).filePath(QStringLiteral("lost.pcapng"));
    AnswerWith(path);
    action->trigger();
    QVERIFY(action->isChecked());
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(path).size() > 0, kEventuallyMs);
    // A full disk: no file of this process may grow past what the record holds now.
    rlimit fileSize{};
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &fileSize), 0);
    const rlimit unlimited = fileSize;
    const auto restore = qScopeGuard([&] {
        ::setrlimit(RLIMIT_FSIZE, &unlimited);
        std::signal(SIGXFSZ, SIG_DFL);
    });
    if (how == QStringLiteral("removed")) {
        QVERIFY(QDir(inner).removeRecursively());
    } else {
        std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails instead
        fileSize.rlim_cur = static_cast<rlim_t>(QFileInfo(path).size()) + 64;
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &fileSize), 0);
    }

    // The console goes on polling at its beat while the record fails.
    const std::size_t requestsBefore = StatusRequestsAt(console);
    constexpr int kPolls = 4;
    for (int poll = 1; poll <= kPolls; ++poll) {
        QVERIFY(PollOnce(console));
        QVERIFY(console.WaitFrames(requestsBefore + static_cast<std::size_t>(poll)));
        QTest::qWait(30);
    }
    QCOMPARE(StatusRequestsAt(console), requestsBefore + kPolls);
    QCOMPARE(dialog.Link().State(), LinkState::Good);
    QVERIFY(dialog.ControlsEnabled());
    QCOMPARE(boxes.size(), std::size_t{1});
    QCOMPARE(boxes.front().icon, QMessageBox::Warning);
    QVERIFY(!boxes.front().text.isEmpty());
    QVERIFY(!action->isChecked());
    QCOMPARE(action->text(), QStringLiteral("&Record Session..."));
}

void SessionRecordTest::openRecordShowsThePastSessionInASecondWindow() {
    ConsoleUnderTest console(kAnsweringTopside);
    CTidewellDlg& dialog = console.Dialog();
    QAction* action = dialog.findChild<SessionRecordMenu*>()->RecordAction();
    const QString path = folder->filePath(QStringLiteral("past.pcapng"));
    AnswerWith(path);
    action->trigger();
    QVERIFY(console.ConnectAndResync());
    QVERIFY(PollOnce(console));
    QVERIFY(PollOnce(console));
    action->trigger();

    dialog.History().ShowHistoryWindow();
    HistoryWindow* live = dialog.History().Window();
    QVERIFY(QTest::qWaitForWindowExposed(live));
    auto* open = live->findChild<QPushButton*>(QStringLiteral("openRecord"));
    QVERIFY(open != nullptr && open->isVisible());

    // A file that is no record: one message, no window.
    const QString junk = folder->filePath(QStringLiteral("junk.pcapng"));
    {
        QFile file(junk);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not a record at all");
    }
    AnswerWith(junk);
    QTest::mouseClick(open, Qt::LeftButton);
    QCOMPARE(dialogs.back().purpose, FileDialogRequest::Purpose::Open);
    QTRY_COMPARE_WITH_TIMEOUT(boxes.size(), std::size_t{1}, kEventuallyMs);
    QTRY_VERIFY_WITH_TIMEOUT(open->isEnabled(), kEventuallyMs);
    QCOMPARE(dialog.findChildren<HistoryWindow*>().size(), 1);

    AnswerWith(path);
    QTest::mouseClick(open, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(dialog.findChildren<HistoryWindow*>().size(), 2, kEventuallyMs);
    QCOMPARE(boxes.size(), std::size_t{1});
    QList<HistoryWindow*> windows = dialog.findChildren<HistoryWindow*>();
    HistoryWindow* past = windows.front() == live ? windows.back() : windows.front();
    QVERIFY(QTest::qWaitForWindowExposed(past));
    QVERIFY(past->windowTitle().contains(QStringLiteral("past.pcapng")));

    // As the live history holds it: the resync's commands, the two reports, the connection.
    const StatusHistory& recorded = past->ShownHistory();
    const StatusHistory& session = dialog.History().History();
    QCOMPARE(recorded.Commands().size(), std::size_t{27});
    for (std::size_t i = 0; i < 27; ++i) {
        QCOMPARE(recorded.Commands()[i].frame, session.Commands()[i].frame);
    }
    QCOMPARE(recorded.Samples().size(), std::size_t{2});
    QVERIFY(recorded.Samples().back().report == session.Samples().back().report);
    std::vector<LinkEventKind> kinds;
    for (const LinkEvent& event : recorded.Events()) kinds.push_back(event.kind);
    QVERIFY(std::find(kinds.begin(), kinds.end(), LinkEventKind::Connected) != kinds.end());
    QCOMPARE(recorded.Events().front().kind, LinkEventKind::AddressApplied);
    // The live window still shows this session.
    QCOMPARE(&live->ShownHistory(), &session);
}

void SessionRecordTest::theTitleAndThePanelSayWhatIsRecorded() {
    ConsoleUnderTest console(kAnsweringTopside);
    CTidewellDlg& dialog = console.Dialog();
    QAction* action = dialog.findChild<SessionRecordMenu*>()->RecordAction();
    const QString usual = dialog.windowTitle();
    SessionRecordPanel panel(dialog.State().GetSessionRecord());
    auto* file = panel.findChild<QLabel*>(QStringLiteral("recordFile"));
    auto* figures = panel.findChild<QLabel*>(QStringLiteral("recordFigures"));
    QCOMPARE(file->text(), QStringLiteral("Not recording"));

    // A name typed without an extension gets one.
    AnswerWith(folder->filePath(QStringLiteral("line12")));
    action->trigger();
    const QString path = folder->filePath(QStringLiteral("line12.pcapng"));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(path).size() > 0, kEventuallyMs);
    QVERIFY(console.ConnectAndResync());
    QVERIFY(PollOnce(console));
    const QRegularExpression title(QRegularExpression::escape(usual) +
                                   QStringLiteral(" \u2014 recording line12\\.pcapng  "
                                                  "\\d\\d:\\d\\d:\\d\\d  [\\d.]+ (bytes|KB|MB)"));
    QTRY_VERIFY2_WITH_TIMEOUT(title.match(dialog.windowTitle()).hasMatch(),
                              qPrintable(dialog.windowTitle()), kEventuallyMs);
    panel.Refresh();
    QCOMPARE(file->text(), QStringLiteral("Recording line12.pcapng"));
    QVERIFY2(figures->text().contains(QStringLiteral("frames recorded")),
             qPrintable(figures->text()));

    action->trigger();
    QVERIFY(Closed(dialog, path));
    QCOMPARE(dialog.windowTitle(), usual);
    panel.Refresh();
    QCOMPARE(file->text(), QStringLiteral("Recorded line12.pcapng"));
    const record::RecordTotals& totals = dialog.State().GetSessionRecord().LastStopped()->totals;
    QCOMPARE(totals.framesRecorded, std::uint64_t{27 + 2});
    QCOMPARE(totals.bytes, static_cast<std::uint64_t>(QFileInfo(path).size()));
    QVERIFY2(figures->text().contains(QStringLiteral("29 frames recorded")),
             qPrintable(figures->text()));
    QVERIFY(boxes.empty());
}

// Ctrl+Shift+M in the console, then in the history window: the mark's time is
// when the keys went down, its text what was typed, or "Mark N" for Enter alone.
void SessionRecordTest::marksGoIntoTheHistoryAndTheRecord() {
    ConsoleUnderTest console(kAnsweringTopside);
    CTidewellDlg& dialog = console.Dialog();
    auto* marks = dialog.findChild<OperatorMarks*>();
    const QString path = folder->filePath(QStringLiteral("marked.pcapng"));
    AnswerWith(path);
    dialog.findChild<SessionRecordMenu*>()->RecordAction()->trigger();
    QVERIFY(console.ConnectAndResync());
    dialog.activateWindow();
    QWidget* range = FocusTargetOf(dialog, IDC_HF_RANGE);
    range->setFocus(Qt::OtherFocusReason);
    QTRY_VERIFY_WITH_TIMEOUT(range->hasFocus(), kEventuallyMs);

    const std::int64_t beforeUs = WallMicroseconds();
    QTest::keyClick(range, Qt::Key_M, Qt::ControlModifier | Qt::ShiftModifier);
    const std::int64_t pressedUs = WallMicroseconds();
    QTRY_VERIFY_WITH_TIMEOUT(marks->Question() != nullptr, kEventuallyMs);
    QInputDialog* question = marks->Question();
    QTest::qWait(50);  // the operator takes a while to type: the mark keeps its moment
    auto* field = question->findChild<QLineEdit*>();
    QTest::keyClicks(field, QStringLiteral("line 12"));
    QTest::keyClick(field, Qt::Key_Return);
    const StatusHistory& history = dialog.History().History();
    QTRY_COMPARE_WITH_TIMEOUT(history.Marks().size(), std::size_t{1}, kEventuallyMs);
    QCOMPARE(history.Marks().front().text, std::string("line 12"));
    QVERIFY(history.Marks().front().time >= beforeUs / 1000);
    QVERIFY(history.Marks().front().time <= pressedUs / 1000);

    // From the history window, Enter alone.
    dialog.History().ShowHistoryWindow();
    HistoryWindow* window = dialog.History().Window();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QTRY_VERIFY_WITH_TIMEOUT(marks->Question() == nullptr, kEventuallyMs);
    window->activateWindow();
    QTest::keyClick(window, Qt::Key_M, Qt::ControlModifier | Qt::ShiftModifier);
    QTRY_VERIFY_WITH_TIMEOUT(marks->Question() != nullptr, kEventuallyMs);
    QTest::keyClick(marks->Question()->findChild<QLineEdit*>(), Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(history.Marks().size(), std::size_t{2}, kEventuallyMs);
    QCOMPARE(history.Marks().back().text, std::string("Mark 2"));

    dialog.findChild<SessionRecordMenu*>()->RecordAction()->trigger();
    QVERIFY(Closed(dialog, path));
    QStringList notes;
    for (const record::RecordNote& note : ReadBack(path).notes) {
        notes << QString::fromStdString(note.text);
    }
    QVERIFY2(notes.contains(QStringLiteral("Mark: line 12")), qPrintable(notes.join('|')));
    QVERIFY2(notes.contains(QStringLiteral("Mark: Mark 2")), qPrintable(notes.join('|')));
    // Read back as a past session's history, the marks are there too.
    StatusHistory past;
    QCOMPARE(ReadRecordHistory(path.toStdString(), past), std::string());
    QCOMPARE(past.Marks().size(), std::size_t{2});
    QCOMPARE(past.Marks().front().text, std::string("line 12"));
}

void SessionRecordTest::everySessionIsRecordedIntoItsFolder_data() {
    QTest::addColumn<bool>("folderThere");
    QTest::newRow("its folder") << true;
    QTest::newRow("a missing folder") << false;
}

// The settings file says to record every session: the console starts one at
// start-up in that folder; with the folder missing, one notice and the link
// comes up unrecorded. Turned off from the menu, the file says so.
void SessionRecordTest::everySessionIsRecordedIntoItsFolder() {
    QFETCH(bool, folderThere);
    const QString config = folder->filePath(QStringLiteral("config"));
    const QString records = folder->filePath(QStringLiteral("records"));
    if (folderThere) QVERIFY(QDir().mkpath(records));
    QVERIFY(QDir().mkpath(config + QStringLiteral("/tidewell")));
    {
        QFile file(config + QStringLiteral("/tidewell/tidewell.conf"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("[recording]\nauto=true\nfolder=%1\n").arg(records).toUtf8());
    }
    const QByteArray before = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config));
    const auto restore = qScopeGuard([&] { qputenv("XDG_CONFIG_HOME", before); });

    ConsoleUnderTest console(kAnsweringTopside);
    CTidewellDlg& dialog = console.Dialog();
    auto* menu = dialog.findChild<SessionRecordMenu*>();
    QVERIFY(menu->EveryAction()->isChecked());
    QVERIFY(console.ConnectAndResync());
    QVERIFY(PollOnce(console));
    if (folderThere) {
        QVERIFY(dialog.State().GetSessionRecord().Recording());
        const QStringList made = QDir(records).entryList({QStringLiteral("tidewell-*.pcapng")});
        QCOMPARE(made.size(), 1);
        QVERIFY(boxes.empty());
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(boxes.size(), std::size_t{1}, kEventuallyMs);
        QVERIFY(boxes.front().text.contains(records));
        QVERIFY(!dialog.State().GetSessionRecord().Recording());
        QCOMPARE(dialog.Link().State(), LinkState::Good);
    }

    menu->EveryAction()->trigger();
    QVERIFY(!menu->EveryAction()->isChecked());
    QSettings settings(config + QStringLiteral("/tidewell/tidewell.conf"), QSettings::IniFormat);
    QCOMPARE(settings.value(QStringLiteral("recording/auto")).toBool(), false);
    QCOMPARE(settings.value(QStringLiteral("recording/folder")).toString(), records);
}

// The disk the record is on fills up: the one notice stays up, unanswered,
// while the console's own timer goes on polling at its beat with no drop and
// no resync; OK changes nothing on the link either.
void SessionRecordTest::aFullDiskLeavesItsNoticeUpWhileTheLinkKeepsItsBeat() {
    const SmallDisk& disk = TheSmallDisk();
    if (disk.folder.isEmpty()) QSKIP(qPrintable(disk.problem));
    SetMessageBoxHandler({});  // the real box
    ConsoleUnderTest console(kAnsweringTopside, kQuickFlush);
    CTidewellDlg& dialog = console.Dialog();
    // The console's own timer, and a steady clock that follows the real one,
    // from here on: a tick that waited would stop the polls and let the watchdog bite.
    QElapsedTimer real;
    real.start();
    QTimer steady;
    connect(&steady, &QTimer::timeout,
            [&] { console.SetSteadyMs(kSteadyStartMs + real.elapsed()); });
    steady.start(20);
    QVERIFY(console.ConnectAndResync());
    dialog.findChild<QTimer*>(QStringLiteral("consoleTimer"))->start();

    const QString path = QFile::decodeName(disk.folder + "/full.pcapng");
    AnswerWith(path);
    dialog.findChild<SessionRecordMenu*>()->RecordAction()->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(path).size() > 0, kEventuallyMs);
    QVERIFY(FillDisk(disk.folder));
    const auto notices = [&] { return dialog.findChildren<QMessageBox*>(); };
    // Should a notice ever wait for OK on the tick, this lets it go after a
    // while, so that the test fails instead of hanging.
    QTimer::singleShot(120'000, &dialog, [&] {
        for (QMessageBox* box : notices()) box->done(QMessageBox::Ok);
    });
    QTRY_COMPARE_WITH_TIMEOUT(notices().size(), 1, 60'000);
    QMessageBox* box = notices().front();
    QVERIFY(box->isVisible());
    QVERIFY(box->text().contains(QStringLiteral("No space left on device")));
    QVERIFY(!dialog.State().GetSessionRecord().Recording());

    // 20 s of the console's beat with the box up: nine polls, every one answered.
    const int connections = console.Peer().Accepted();
    const std::size_t requests = StatusRequestsAt(console);
    QTRY_VERIFY_WITH_TIMEOUT(StatusRequestsAt(console) >= requests + 9, 60'000);
    QVERIFY(box->isVisible());
    QCOMPARE(notices().size(), 1);
    QCOMPARE(console.Peer().Accepted(), connections);
    QCOMPARE(dialog.Link().State(), LinkState::Good);
    QVERIFY(dialog.ControlsEnabled());

    console.Peer().ClearFrames();
    QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(notices().isEmpty(), kEventuallyMs);
    QTRY_VERIFY_WITH_TIMEOUT(StatusRequestsAt(console) >= 2, 30'000);
    // Nothing but polls: no resync, and the same connection.
    for (const FrameBytes& frame : console.Frames()) QCOMPARE(frame, BuildStatusRequest());
    QCOMPARE(console.Peer().Accepted(), connections);
    QVERIFY(notices().isEmpty());
}

// 4096 frames queued for a disk that takes nothing yet (a FIFO nobody reads):
// stopping returns at once, the window's tick keeps its beat while the writer
// drains, and the console is told once the file is closed.
void SessionRecordTest::stoppingOnASlowDiskLeavesTheTickItsBeat() {
    ConsoleUnderTest console(kAnsweringTopside);
    CTidewellDlg& dialog = console.Dialog();
    QVERIFY(console.ConnectAndResync());
    const QString path = folder->filePath(QStringLiteral("slow.pipe"));
    QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
    const int readEnd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK);
    QVERIFY(readEnd >= 0);
    const auto closeRead = qScopeGuard([&] { ::close(readEnd); });
    dialog.State().StartSessionRecord(QFile::encodeName(path).toStdString(), true);
    const record::SessionRecorder& recorder = dialog.State().GetSessionRecord().Recorder();
    QTRY_VERIFY_WITH_TIMEOUT(recorder.BytesWritten() > 0, kEventuallyMs);

    // 4096 reports at once, far more than the pipe holds.
    constexpr std::size_t kFrames = 4096;
    FrameBytes flood;
    for (std::size_t i = 0; i < kFrames; ++i) {
        const FrameBytes report = StatusReportFrame();
        flood.insert(flood.end(), report.begin(), report.end());
    }
    const std::uint32_t received = dialog.Link().MessagesReceived();
    QVERIFY(console.Peer().Send(flood));
    QTRY_VERIFY_WITH_TIMEOUT(dialog.Link().MessagesReceived() >= received + kFrames, kEventuallyMs);

    dialog.State().StopSessionRecord();
    // The window's ticks go on at their beat while the writer cannot write:
    // two polls' worth, each answered.
    int ticks = 0;
    QTimer* timer = dialog.findChild<QTimer*>(QStringLiteral("consoleTimer"));
    connect(timer, &QTimer::timeout, [&] { ++ticks; });
    timer->start();
    const std::size_t requests = StatusRequestsAt(console);
    QTRY_VERIFY_WITH_TIMEOUT(ticks >= 2 * ConsoleState::kPollEveryTicks, 60'000);
    QVERIFY(StatusRequestsAt(console) >= requests + 2);
    QVERIFY(!dialog.State().GetSessionRecord().LastStopped());

    std::atomic<bool> drained{false};
    std::thread drain([&] {
        ::fcntl(readEnd, F_SETFL, 0);
        char chunk[65536];
        while (::read(readEnd, chunk, sizeof chunk) > 0) {
        }
        drained = true;
    });
    const bool closed = Closed(dialog, path);
    drain.join();
    QVERIFY(closed && drained);
    const record::RecordTotals& totals = dialog.State().GetSessionRecord().LastStopped()->totals;
    QVERIFY(totals.framesRecorded >= kFrames);
    QCOMPARE(totals.framesNotRecorded, std::uint64_t{0});
}

}  // namespace tidewell::test

// The small disk is made before Qt starts any thread, so that all of them see it.
int main(int argc, char** argv) {
    tidewell::test::MakeSmallDisk();
    int result = 0;
    {
        QApplication app(argc, argv);
        app.setAttribute(Qt::AA_Use96Dpi, true);
        tidewell::test::SessionRecordTest test;
        result = QTest::qExec(&test, argc, argv);
    }
    tidewell::test::DropSmallDisk();
    return result;
}
#include "session_record_test.moc"
