// SPDX-License-Identifier: GPL-3.0-or-later
// The console's input edit: Enter never edits; it is reported to the console.
#pragma once

#include <QLineEdit>

namespace tidewell {

class CReturnEdit : public QLineEdit {
    Q_OBJECT
  public:
    static constexpr int kReturnCharacter = 13;

    explicit CReturnEdit(QWidget* parent = nullptr);

    // The template style that keeps the selection (and shows it) after the
    // edit loses the focus; without it the selection goes with the focus.
    void SetKeepSelection(bool keep) { keepSelection_ = keep; }

  signals:
    // Enter, as character 13 with this edit as the source; whoever connected
    // (the console) hears it at once. Nothing listening: the key is swallowed.
    void enterForwarded(int character, tidewell::CReturnEdit* source);

  protected:
    // Enter is reported and inserts nothing; Enter with Ctrl, Alt, Shift or Meta
    // does nothing at all; every other key edits as usual.
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

  private:
    bool keepSelection_ = false;
};

}  // namespace tidewell
