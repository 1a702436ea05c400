// SPDX-License-Identifier: GPL-3.0-or-later
// The session record as an operator makes it: Ctrl+Shift+R pressed with the
// focus in a range edit, a list and a check box (the keys never reach the
// control); record, stop, record again; what the record holds, read back as
// a reader of the file would; a file that exists is replaced only when the
// dialog says so; a record that can no longer be written gives one message
// while the link keeps its beat; and a past record shown by the history
// window's "Open Record...".
#include <sys/resource.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <variant>

#include "console/history/console_history.h"
#include "console/history/history_window.h"
#include "console/prompts/file_dialog.h"
#include "console/prompts/message_box.h"
#include "console/session_record/session_record_menu.h"
#include "console_fixture.h"
#include "link/frame_tap.h"
#include "protocol/command_builders.h"
#include "record/capture_reader.h"

namespace tidewell::test {
namespace {

// Short flushes, so that a file that can no longer be written is found at once.
constexpr record::RecorderOptions kQuickFlush{.queueFrames = 4096,
                                              .flushEvery = std::chrono::milliseconds(20)};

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
    QVERIFY(QFileInfo::exists(path));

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
    const std::int64_t firstEndUs = WallMicroseconds();
    QVERIFY(!action->isChecked());

    // Not recording: nothing of this poll goes anywhere.
    QVERIFY(PollOnce(console));

    const std::int64_t secondStartUs = WallMicroseconds();
    AnswerWith(second);
    action->trigger();
    QVERIFY(action->isChecked());
    QVERIFY(PollOnce(console));
    action->trigger();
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

    // The second record starts from the link as it was: connected, then the poll.
    const Read two = ReadBack(second);
    QVERIFY2(two.error.empty(), two.error.c_str());
    QCOMPARE(FramesOf(two, record::Direction::ToTopside),
             std::vector<FrameBytes>{BuildStatusRequest()});
    QCOMPARE(FramesOf(two, record::Direction::FromTopside),
             std::vector<FrameBytes>{StatusReportFrame()});
    QVERIFY(!two.notes.empty());
    QCOMPARE(two.notes.front().text, std::string("Link connected"));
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
    QVERIFY(!action->isChecked());
    QCOMPARE(boxes.size(), std::size_t{1});
    QVERIFY(boxes.front().text.contains(QStringLiteral("kept.pcapng")));
    QCOMPARE(contents(), QByteArray("keep me"));

    AnswerWith(path, true);
    action->trigger();
    QVERIFY(action->isChecked());
    action->trigger();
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
    QCOMPARE(recorded.Samples().back().power, session.Samples().back().power);
    QCOMPARE(recorded.Samples().back().activity, session.Samples().back().activity);
    std::vector<LinkEventKind> kinds;
    for (const LinkEvent& event : recorded.Events()) kinds.push_back(event.kind);
    QVERIFY(std::find(kinds.begin(), kinds.end(), LinkEventKind::Connected) != kinds.end());
    QCOMPARE(recorded.Events().front().kind, LinkEventKind::AddressApplied);
    // The live window still shows this session.
    QCOMPARE(&live->ShownHistory(), &session);
}

}  // namespace tidewell::test

QTEST_MAIN(tidewell::test::SessionRecordTest)
#include "session_record_test.moc"
