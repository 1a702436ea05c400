// SPDX-License-Identifier: GPL-3.0-or-later
// The console's look back: the status history it keeps for its whole run, fed
// by the console state's hooks, and the Status History window over it. Its
// entry in the window's context menu also answers Ctrl+Shift+H wherever the
// focus is in the console, before any control sees the keys.
#pragma once

#include <QObject>
#include <QPointer>
#include <functional>

#include "console/dialog/console_state.h"
#include "console/history/history_model.h"

class QAction;
class QMenu;
class QWidget;

namespace tidewell {

class HistoryWindow;

// What the history calls a change of the console's link, and back.
LinkEventKind HistoryEventOf(LinkChange change);
LinkChange LinkChangeOf(LinkEventKind kind);

class ConsoleHistory : public QObject {
    Q_OBJECT
  public:
    // Wall-clock milliseconds since 1970.
    using Clock = std::function<HistoryTime()>;
    static HistoryTime WallMilliseconds();

    // Follows `state` through its hooks from now on; `console` is the window
    // whose shortcut this is and the parent of the history window. Both
    // outlive this object.
    ConsoleHistory(QWidget* console, ConsoleState& state, Clock now = WallMilliseconds);
    ~ConsoleHistory() override;

    // The context menu's entries, after whatever the console puts first.
    void AddMenuEntries(QMenu& menu);
    QAction* HistoryAction() const { return historyAction_; }
    // Opens the window, or raises it: one per console.
    void ShowHistoryWindow();

    const StatusHistory& History() const { return history_; }
    // An operator's mark, at the time the operator asked for it (this
    // history's clock: Now()), shown in the history window at once.
    void AddMark(HistoryTime time, std::string text);
    HistoryTime Now() const { return now_(); }
    HistoryWindow* Window() const;

  private:
    void OnLinkEvent(LinkChange event);

    QWidget* console_;
    ConsoleState& state_;
    Clock now_;
    StatusHistory history_;
    QPointer<HistoryWindow> window_;
    QAction* historyAction_ = nullptr;
};

}  // namespace tidewell
