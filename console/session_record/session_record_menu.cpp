// SPDX-License-Identifier: GPL-3.0-or-later
#include "console/session_record/session_record_menu.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QMetaObject>
#include <QSettings>
#include <QStandardPaths>
#include <QTimer>
#include <QWidget>
#include <ctime>
#include <memory>

#include "console/prompts/file_dialog.h"
#include "console/prompts/message_box.h"
#include "console/session_record/session_record_panel.h"

namespace tidewell {
namespace {

// Lets the operator start and stop a session record from a menu entry or its shortcut, and can
// start one by itself when the console opens. Commands go to the ConsoleState; what became of them
// comes back later as news, taken on the console thread and passed to OnNews. ShowState derives
// the entry's tick and text, the window title and the title timer from the record's present state,
// so it can be called at any time. The choice to record every session is kept in the settings file
// and acted on once, at construction.
constexpr const char* kRecordText = "&Record Session...";
constexpr const char* kStopText = "Stop &Recording (%1)";
constexpr const char* kRecordFilter = "Session records (*.pcapng);;All files (*)";
constexpr const char* kRecordSuffix = "pcapng";
// The title's elapsed time moves on every second, seen at twice that rate.
constexpr int kTitleEveryMs = 500;

constexpr const char* kEveryText = "Record &Every Session";
// The settings file, group [recording]: auto (true/false) and folder.
constexpr const char* kAutoKey = "recording/auto";
constexpr const char* kFolderKey = "recording/folder";

// $XDG_CONFIG_HOME/tidewell/tidewell.conf, read afresh each time.
std::unique_ptr<QSettings> ConsoleSettings() {
    // Returned by pointer because a QSettings cannot be copied or moved. Its destructor writes
    // changed values to the file, so they are saved when the caller's pointer goes out of scope.
    return std::make_unique<QSettings>(
        QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
            QStringLiteral("/tidewell/tidewell.conf"),
        QSettings::IniFormat);
}

// Undoes the QFile::encodeName applied where the path was handed to the record.
QString FileNameOf(const std::string& path) {
    return QFileInfo(QFile::decodeName(path.c_str())).fileName();
}

}  // namespace

SessionRecordMenu::SessionRecordMenu(QWidget* console, ConsoleState& state)
    : QObject(console), console_(console), state_(state) {
    // Window-wide: the keys reach the action wherever the focus is, and never the control.
    recordAction_ = new QAction(this);
    recordAction_->setCheckable(true);
    recordAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R));
    recordAction_->setShortcutContext(Qt::WindowShortcut);
    console_->addAction(recordAction_);
    // Connected to triggered, not toggled: setChecked emits only toggled, so the tick that
    // ShowState sets cannot start or stop a record.
    connect(recordAction_, &QAction::triggered, this, &SessionRecordMenu::ToggleRecording);
    everyAction_ = new QAction(QString::fromLatin1(kEveryText), this);
    everyAction_->setCheckable(true);
    connect(everyAction_, &QAction::triggered, this, &SessionRecordMenu::OnRecordEvery);
    titleTimer_ = new QTimer(this);
    connect(titleTimer_, &QTimer::timeout, this, &SessionRecordMenu::ShowState);
    state_.Hooks().recordNews = [this](const SessionRecordNews& news) { OnNews(news); };
    // The writer's news is taken on the console thread at once, not only at the next tick.
    state_.SetRecordWake([this] {
        // The wake only posts the call. SessionRecord::Tell runs its wake with the news lock held,
        // and TakeNews takes that same lock. A call still queued when this object is destroyed is
        // dropped by Qt.
        QMetaObject::invokeMethod(
            this, [this] { state_.TakeRecordNews(); }, Qt::QueuedConnection);
    });
    ShowState();
    StartEverySession();
}

// Both callbacks capture this object, so they are cleared before it goes. The ConsoleState must
// therefore still exist at this point.
SessionRecordMenu::~SessionRecordMenu() {
    state_.Hooks().recordNews = nullptr;
    state_.SetRecordWake({});
}

void SessionRecordMenu::AddMenuEntries(QMenu& menu) {
    menu.addAction(recordAction_);
    menu.addAction(everyAction_);
}

// Takes effect the next time the console starts; a record now running, or none, is left as it is.
// The folder is asked for only when switching on, with the last one chosen as the proposal.
void SessionRecordMenu::OnRecordEvery(bool on) {
    const std::unique_ptr<QSettings> settings = ConsoleSettings();
    if (on) {
        const QString kept = settings->value(QString::fromLatin1(kFolderKey)).toString();
        const QString folder = ChooseFile({console_, FileDialogRequest::Purpose::Folder,
                                           QStringLiteral("Record Every Session Into"),
                                           kept.isEmpty() ? QDir::homePath() : kept, QString()})
                                   .path;
        // The click has already ticked the entry, so a cancelled dialog must untick it; neither
        // setting is written.
        if (folder.isEmpty()) {
            everyAction_->setChecked(false);
            return;
        }
        settings->setValue(QString::fromLatin1(kFolderKey), folder);
    }
    // Switching off leaves the folder key in place, so it is proposed again next time.
    settings->setValue(QString::fromLatin1(kAutoKey), on);
}

// A folder that is missing or cannot be written gives the one notice of a
// record that could not be made, and the console runs unrecorded.
void SessionRecordMenu::StartEverySession() {
    const std::unique_ptr<QSettings> settings = ConsoleSettings();
    const bool every = settings->value(QString::fromLatin1(kAutoKey), false).toBool();
    // Set before the early return, so the entry shows the stored choice either way; setChecked
    // does not emit triggered, so no folder is asked for.
    everyAction_->setChecked(every);
    if (!every) return;
    const QString folder = settings->value(QString::fromLatin1(kFolderKey)).toString();
    // A relative path would be resolved against whatever directory the program was started in, so
    // it is refused just like an empty one.
    if (folder.isEmpty() || QDir::isRelativePath(folder)) {
        ShowNotice({console_, QMessageBox::Warning, QString(),
                    QStringLiteral("Cannot record this session: Record Every Session has no "
                                   "folder (\"%1\" is not a full path).")
                        .arg(folder)});
        return;
    }
    const QString path = QDir(folder).filePath(
        QString::fromStdString(record::SessionRecorder::DefaultFileName(std::time(nullptr))));
    // Nobody was asked about replacing a file here, so the replace flag is false.
    state_.StartSessionRecord(QFile::encodeName(path).toStdString(), false);
    ShowState();
}

void SessionRecordMenu::ToggleRecording() {
    if (state_.GetSessionRecord().Recording()) {
        state_.StopSessionRecord();
    } else {
        AskAndStart();
    }
    // The click flips the entry's tick by itself; this sets it back to the true state, for
    // instance after a cancelled file dialog.
    ShowState();
}

void SessionRecordMenu::AskAndStart() {
    const QString proposed = QDir::home().filePath(
        QString::fromStdString(record::SessionRecorder::DefaultFileName(std::time(nullptr))));
    FileDialogAnswer answer =
        ChooseFile({console_, FileDialogRequest::Purpose::Save, QStringLiteral("Record Session"),
                    proposed, QString::fromLatin1(kRecordFilter)});
    if (answer.path.isEmpty()) return;
    // A name typed without an extension is a session record all the same; a
    // file of the longer name that exists was not the one agreed to be replaced.
    if (QFileInfo(answer.path).suffix().isEmpty()) {
        // For example, "dive" becomes "dive.pcapng", while "dive.1" already has a suffix and is
        // kept as typed.
        answer.path += QLatin1Char('.') + QString::fromLatin1(kRecordSuffix);
        answer.replaceConfirmed = false;
    }
    state_.StartSessionRecord(QFile::encodeName(answer.path).toStdString(),
                              answer.replaceConfirmed);
}

void SessionRecordMenu::OnNews(const SessionRecordNews& news) {
    // The state is brought up to date for every kind of news; only a record that failed or never
    // started also gets a notice.
    ShowState();
    if (news.kind == SessionRecordNews::Kind::NotStarted ||
        news.kind == SessionRecordNews::Kind::Failed) {
        ShowNotice({console_, QMessageBox::Warning, QString(), QString::fromStdString(news.text)});
    }
}

void SessionRecordMenu::ShowState() {
    const SessionRecord& record = state_.GetSessionRecord();
    const bool recording = record.Recording();
    recordAction_->setChecked(recording);
    recordAction_->setText(recording
                               ? QString::fromLatin1(kStopText).arg(FileNameOf(record.FileName()))
                               : QString::fromLatin1(kRecordText));
    if (!recording) {
        titleTimer_->stop();
        // A null usualTitle_ means the window carries its own title. The exchange restores the
        // saved title and marks it as no longer held.
        if (!usualTitle_.isNull()) console_->setWindowTitle(std::exchange(usualTitle_, QString()));
        return;
    }
    // Saved only on the first call of a recording; on later calls the window title already holds
    // the recording text.
    if (usualTitle_.isNull()) usualTitle_ = console_->windowTitle();
    // Calling start on a running timer would begin its interval again, so it is started just once.
    if (!titleTimer_->isActive()) titleTimer_->start(kTitleEveryMs);
    const record::SessionRecorder& recorder = record.Recorder();
    // The four texts go in with a single arg call, so a "%1" within a title or file name is not
    // taken for a place marker.
    console_->setWindowTitle(QStringLiteral("%1 \u2014 recording %2  %3  %4")
                                 .arg(usualTitle_, FileNameOf(record.FileName()),
                                      RecordDurationText(record.NowUs() - record.StartedUs()),
                                      RecordSizeText(recorder.BytesWritten())));
}

}  // namespace tidewell
