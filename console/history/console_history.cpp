// SPDX-License-Identifier: GPL-3.0-or-later
#include "console/history/console_history.h"

#include <QAction>
#include <QBoxLayout>
#include <QDateTime>
#include <QFile>
#include <QMenu>
#include <QWidget>

#include "console/history/history_window.h"
#include "console/history/record_history.h"
#include "console/session_record/session_record_panel.h"

namespace tidewell {
namespace {

// Collects what happens on the console into one status history and opens the window that plots it.
// The constructor hangs four callbacks on the console state's hooks, and these append sent
// commands, shown reports, link changes and operator marks to history_. The history window reads
// that same history_ and is built on demand. The callbacks and the window both lean on this
// object, so the destructor takes them down before the history goes.
constexpr const char* kHistoryText = "Status &History...";

// The table is read in both directions, by HistoryEventOf and LinkChangeOf, and the first match
// wins. A value repeated on either side would no longer map back to where it came from.
struct ChangeKind {
    LinkChange change;
    LinkEventKind kind;
};
constexpr ChangeKind kChangeKinds[] = {
    {LinkChange::Up, LinkEventKind::Connected},
    {LinkChange::Down, LinkEventKind::PeerDrop},  // the console did not end it itself
    {LinkChange::Silent, LinkEventKind::WatchdogDrop},
    {LinkChange::AddressApplied, LinkEventKind::AddressApplied},
    {LinkChange::ReconnectRequested, LinkEventKind::Reconnecting},
};

}  // namespace

HistoryTime ConsoleHistory::WallMilliseconds() {
    return QDateTime::currentMSecsSinceEpoch();
}

ConsoleHistory::ConsoleHistory(QWidget* console, ConsoleState& state, Clock now)
    : QObject(console), console_(console), state_(state), now_(std::move(now)) {
    // Window-wide: the keys reach the action wherever the focus is, and never the control.
    historyAction_ = new QAction(QString::fromLatin1(kHistoryText), this);
    historyAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_H));
    historyAction_->setShortcutContext(Qt::WindowShortcut);
    console_->addAction(historyAction_);
    connect(historyAction_, &QAction::triggered, this, &ConsoleHistory::ShowHistoryWindow);

    // The callbacks capture this, and installing them replaces whatever the four hooks held
    // before.
    ConsoleHooks& hooks = state_.Hooks();
    hooks.commandSent = [this](const FrameBytes& frame, bool logged) {
        // The status poll every 2.2 s is implied by the reports themselves.
        if (logged) history_.AddCommand(now_(), frame);
    };
    hooks.reportShown = [this](const SonarMessage& report, const std::string&) {
        history_.AddStatus({now_(), ReadStatusReport(FrameOf(report))});
    };
    hooks.linkChanged = [this](LinkChange event) { OnLinkEvent(event); };
    // Marks arrive here in microseconds, while the history counts milliseconds: 1500999 becomes
    // 1500, the rest being cut off.
    hooks.markAdded = [this](std::int64_t timeUs, const std::string& text) {
        history_.AddMark(timeUs / 1000, text);
    };
}

// The state must still be alive here, since its hooks are cleared through it. The window is a
// child of the console widget, not of this object, so it is deleted by hand before history_, which
// it reads, is destroyed.
ConsoleHistory::~ConsoleHistory() {
    ConsoleHooks& hooks = state_.Hooks();
    hooks.commandSent = nullptr;
    hooks.reportShown = nullptr;
    hooks.linkChanged = nullptr;
    hooks.markAdded = nullptr;
    delete window_.data();
}

LinkEventKind HistoryEventOf(LinkChange change) {
    for (const ChangeKind& row : kChangeKinds) {
        if (row.change == change) return row.kind;
    }
    // Reached only for a value that has no row in the table.
    return LinkEventKind::Reconnecting;
}

LinkChange LinkChangeOf(LinkEventKind kind) {
    for (const ChangeKind& row : kChangeKinds) {
        if (row.kind == kind) return row.change;
    }
    return LinkChange::ReconnectRequested;
}

// Only an applied address carries a detail text, host and port joined by a colon; the other
// changes are stored with an empty one.
void ConsoleHistory::OnLinkEvent(LinkChange event) {
    std::string detail;
    if (event == LinkChange::AddressApplied) {
        detail = state_.Link().Address() + ":" + std::to_string(state_.Link().Port());
    }
    history_.AddLinkEvent(now_(), HistoryEventOf(event), std::move(detail));
}

// Takes milliseconds, unlike the markAdded hook, and redraws an open window at once.
void ConsoleHistory::AddMark(HistoryTime time, std::string text) {
    history_.AddMark(time, std::move(text));
    if (window_) window_->Redraw();
}

HistoryWindow* ConsoleHistory::Window() const {
    return window_.data();
}

void ConsoleHistory::AddMenuEntries(QMenu& menu) {
    menu.addSeparator();
    menu.addAction(historyAction_);
}

void ConsoleHistory::ShowHistoryWindow() {
    if (!window_) {
        window_ = new HistoryWindow(history_, now_, console_);
        // Closing destroys the window, so window_ has to read as null afterwards for the next call
        // to build a new one.
        window_->setAttribute(Qt::WA_DeleteOnClose);
        // The session record as it runs, under the plots.
        if (auto* column = qobject_cast<QBoxLayout*>(window_->layout())) {
            column->addWidget(new SessionRecordPanel(state_.GetSessionRecord(), window_));
        }
        // Ctrl+Shift+M marks from this window too.
        if (auto* mark = console_->findChild<QAction*>(QStringLiteral("addMark"))) {
            // A window shortcut works only in windows the action was added to, so the console's
            // own action is shared, not copied.
            window_->addAction(mark);
        }
        // The opener captures nothing and works on its arguments alone, so it holds no tie to this
        // object.
        window_->SetRecordOpener([](const QString& path, StatusHistory& into,
                                    const std::atomic<bool>& cancelled) {
            std::string cutShort;
            const std::string problem = ReadRecordHistory(
                QFile::encodeName(path).toStdString(), into, kTopsidePort, &cancelled, &cutShort);
            return RecordReading{QString::fromStdString(problem), QString::fromStdString(cutShort)};
        });
    }
    window_->show();
    window_->raise();
    window_->activateWindow();
}

}  // namespace tidewell
