// SPDX-License-Identifier: GPL-3.0-or-later
#include "console/widgets/return_edit.h"

#include <QKeyEvent>

namespace tidewell {

CReturnEdit::CReturnEdit(QWidget* parent) : QLineEdit(parent) {}

void CReturnEdit::keyPressEvent(QKeyEvent* event) {
    if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) {
        QLineEdit::keyPressEvent(event);
        return;
    }
    // The edit takes every Enter itself, so none reaches the dialog's default
    // command; only a bare Enter (main or keypad) is the operator's "send this".
    event->accept();
    if ((event->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return;
    emit enterForwarded(kReturnCharacter, this);
}

void CReturnEdit::focusOutEvent(QFocusEvent* event) {
    if (!keepSelection_ || !hasSelectedText()) {
        QLineEdit::focusOutEvent(event);
        return;
    }
    const int start = selectionStart();
    const int length = selectedText().size();
    const bool cursorAtStart = cursorPosition() == start;
    QLineEdit::focusOutEvent(event);
    if (cursorAtStart) {
        setSelection(start + length, -length);
    } else {
        setSelection(start, length);
    }
}

}  // namespace tidewell
