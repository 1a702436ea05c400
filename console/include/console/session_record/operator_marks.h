// SPDX-License-Identifier: GPL-3.0-or-later
// The operator's marks: Ctrl+Shift+M (and "Add Mark..." in the context menu),
// in the console and in its Status History window, asks for a short text and
// marks the moment the keys were pressed, not the moment the text is
// confirmed. The question never holds the console's tick: it is a window-modal
// box that returns at once.
#pragma once

#include <QInputDialog>
#include <QObject>
#include <QPointer>
#include <cstdint>

class QAction;
class QMenu;
class QWidget;

namespace tidewell {

class ConsoleState;

class OperatorMarks : public QObject {
    Q_OBJECT
  public:
    // `console` is the window whose shortcut this is and the parent of the
    // question; it and `state` outlive this object.
    OperatorMarks(QWidget* console, ConsoleState& state);

    void AddMenuEntries(QMenu& menu);
    // "addMark": the history window takes it too.
    QAction* MarkAction() const { return markAction_; }
    // The question now open, if any.
    QInputDialog* Question() const { return question_.data(); }

  private:
    void AskForMark();

    QWidget* console_;
    ConsoleState& state_;
    QAction* markAction_ = nullptr;
    QPointer<QInputDialog> question_;
};

}  // namespace tidewell
