// SPDX-License-Identifier: GPL-3.0-or-later
#include "console/session_record/operator_marks.h"

#include <QAction>
#include <QApplication>
#include <QInputDialog>
#include <QMenu>
#include <QWidget>

#include "console/dialog/console_state.h"

namespace tidewell {
namespace {

constexpr const char* kMarkText = "Add &Mark...";
constexpr int kMarkTextMax = 80;  // a short text: it labels a line across the plots

}  // namespace

OperatorMarks::OperatorMarks(QWidget* console, ConsoleState& state)
    : QObject(console), console_(console), state_(state) {
    // Window-wide: the keys reach the action wherever the focus is, and never the control.
    markAction_ = new QAction(QString::fromLatin1(kMarkText), this);
    markAction_->setObjectName(QStringLiteral("addMark"));
    markAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_M));
    markAction_->setShortcutContext(Qt::WindowShortcut);
    console_->addAction(markAction_);
    connect(markAction_, &QAction::triggered, this, &OperatorMarks::AskForMark);
}

void OperatorMarks::AddMenuEntries(QMenu& menu) {
    menu.addAction(markAction_);
}

void OperatorMarks::AskForMark() {
    // The moment marked is now, however long the operator takes to name it.
    const std::int64_t atUs = state_.GetSessionRecord().NowUs();
    QWidget* over = QApplication::activeWindow() ? QApplication::activeWindow() : console_;
    auto* question = new QInputDialog(over);
    question->setAttribute(Qt::WA_DeleteOnClose);
    question->setWindowTitle(QStringLiteral("Add Mark"));
    question->setLabelText(QStringLiteral("Mark (Enter alone numbers it):"));
    question->setTextValue(QString());
    connect(question, &QInputDialog::textValueSelected, this, [this, atUs](const QString& text) {
        state_.AddMark(atUs, text.simplified().left(kMarkTextMax).toStdString());
    });
    question_ = question;
    question->open();
}

}  // namespace tidewell
