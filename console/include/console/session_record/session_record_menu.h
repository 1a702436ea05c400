// SPDX-License-Identifier: GPL-3.0-or-later
// The operator's side of the session record: the window's context-menu entry
// "Record Session..." that turns into a checked "Stop Recording" naming the
// file, answering Ctrl+Shift+R wherever the focus is in the console before any
// control sees the keys; the file dialog that asks where; "Record Every
// Session", which starts a record in a folder chosen once each time the
// console starts (remembered in the settings file); the window's title,
// which says while recording what is being recorded; and one notice, never
// waited for, when the record cannot be made or written on.
#pragma once

#include <QObject>
#include <QString>

#include "console/dialog/console_state.h"

class QAction;
class QMenu;
class QTimer;
class QWidget;

namespace tidewell {

class SessionRecordMenu : public QObject {
    Q_OBJECT
  public:
    // `console` is the window whose shortcut and title these are and the
    // parent of its dialogs; it and `state` outlive this object.
    SessionRecordMenu(QWidget* console, ConsoleState& state);
    ~SessionRecordMenu() override;

    void AddMenuEntries(QMenu& menu);
    QAction* RecordAction() const { return recordAction_; }
    QAction* EveryAction() const { return everyAction_; }
    // Stops a recording, or asks for a file and starts one.
    void ToggleRecording();

  private:
    void AskAndStart();
    void OnRecordEvery(bool on);
    // At start-up: a record in the chosen folder, if every session is recorded.
    void StartEverySession();
    void OnNews(const SessionRecordNews& news);
    // The entry's text and check mark, and the window's title, follow the record.
    void ShowState();

    QWidget* console_;
    ConsoleState& state_;
    QAction* recordAction_ = nullptr;
    QAction* everyAction_ = nullptr;
    QTimer* titleTimer_ = nullptr;
    QString usualTitle_;  // the window's title when recording began
};

}  // namespace tidewell
