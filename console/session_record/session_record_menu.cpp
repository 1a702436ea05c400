// SPDX-License-Identifier: GPL-3.0-or-later
#include "console/session_record/session_record_menu.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QWidget>
#include <ctime>

#include "console/prompts/file_dialog.h"
#include "console/prompts/message_box.h"

namespace tidewell {
namespace {

constexpr const char* kRecordText = "&Record Session...";
constexpr const char* kStopText = "Stop &Recording (%1)";
constexpr const char* kRecordFilter = "Session records (*.pcapng);;All files (*)";

}  // namespace

SessionRecordMenu::SessionRecordMenu(QWidget* console, ConsoleState& state)
    : QObject(console), console_(console), state_(state) {
    // Window-wide: the keys reach the action wherever the focus is, and never the control.
    recordAction_ = new QAction(this);
    recordAction_->setCheckable(true);
    recordAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R));
    recordAction_->setShortcutContext(Qt::WindowShortcut);
    console_->addAction(recordAction_);
    connect(recordAction_, &QAction::triggered, this, &SessionRecordMenu::ToggleRecording);
    state_.Hooks().sessionRecordFailed = [this](const std::string& reason) {
        OnRecordingFailed(reason);
    };
    ShowState();
}

SessionRecordMenu::~SessionRecordMenu() {
    state_.Hooks().sessionRecordFailed = nullptr;
}

void SessionRecordMenu::AddMenuEntries(QMenu& menu) {
    menu.addAction(recordAction_);
}

void SessionRecordMenu::ToggleRecording() {
    if (state_.GetSessionRecord().Recording()) {
        state_.StopSessionRecord();
    } else {
        AskAndStart();
    }
    ShowState();
}

void SessionRecordMenu::AskAndStart() {
    const QString proposed = QDir::home().filePath(
        QString::fromStdString(record::SessionRecorder::DefaultFileName(std::time(nullptr))));
    const FileDialogAnswer answer =
        ChooseFile({console_, FileDialogRequest::Purpose::Save, QStringLiteral("Record Session"),
                    proposed, QString::fromLatin1(kRecordFilter)});
    if (answer.path.isEmpty()) return;
    const std::string problem = state_.StartSessionRecord(
        QFile::encodeName(answer.path).toStdString(), answer.replaceConfirmed);
    if (!problem.empty()) {
        ShowMessageBox(
            {console_, QMessageBox::Warning, QString(), QString::fromStdString(problem)});
    }
}

void SessionRecordMenu::OnRecordingFailed(const std::string& reason) {
    ShowState();
    ShowMessageBox({console_, QMessageBox::Warning, QString(), QString::fromStdString(reason)});
}

void SessionRecordMenu::ShowState() {
    const SessionRecord& record = state_.GetSessionRecord();
    const bool recording = record.Recording();
    recordAction_->setChecked(recording);
    recordAction_->setText(
        recording ? QString::fromLatin1(kStopText).arg(
                        QFileInfo(QFile::decodeName(record.FileName().c_str())).fileName())
                  : QString::fromLatin1(kRecordText));
}

}  // namespace tidewell
