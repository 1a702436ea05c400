// SPDX-License-Identifier: GPL-3.0-or-later
// The operator's side of the session record: the window's context-menu entry
// "Record Session..." that turns into a checked "Stop Recording" naming the
// file, answering Ctrl+Shift+R wherever the focus is in the console before any
// control sees the keys; the file dialog that asks where; and the one message
// box when the record cannot be made or written on.
#pragma once

#include <QObject>

#include "console/dialog/console_state.h"

class QAction;
class QMenu;
class QWidget;

namespace tidewell {

class SessionRecordMenu : public QObject {
    Q_OBJECT
  public:
    // `console` is the window whose shortcut this is and the parent of its
    // dialogs; it and `state` outlive this object.
    SessionRecordMenu(QWidget* console, ConsoleState& state);
    ~SessionRecordMenu() override;

    void AddMenuEntries(QMenu& menu);
    QAction* RecordAction() const { return recordAction_; }
    // Stops a recording, or asks for a file and starts one.
    void ToggleRecording();

  private:
    void AskAndStart();
    void OnRecordingFailed(const std::string& reason);
    // The entry's text and check mark follow the recorder.
    void ShowState();

    QWidget* console_;
    ConsoleState& state_;
    QAction* recordAction_ = nullptr;
};

}  // namespace tidewell
