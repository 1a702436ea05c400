// The console's input edit: Enter never edits; it is reported to the console.
#pragma once

#include <QLineEdit>

namespace tidewell {

class CReturnEdit;

// Whoever wants the Enter key of a CReturnEdit (the console) implements this;
// the edit finds it among its ancestors.
class ReturnReceiver {
  public:
    virtual ~ReturnReceiver() = default;
    // Character code 13 and the sending edit; the result is the console's.
    virtual int OnEditReturn(int character, CReturnEdit* source) = 0;
};

class CReturnEdit : public QLineEdit {
    Q_OBJECT
  public:
    static constexpr int kReturnCharacter = 13;

    explicit CReturnEdit(QWidget* parent = nullptr);

    // The template style that keeps the selection (and shows it) after the
    // edit loses the focus; without it the selection goes with the focus.
    void SetKeepSelection(bool keep) { keepSelection_ = keep; }
    bool KeepsSelection() const { return keepSelection_; }

  protected:
    // Enter goes synchronously to the parent console (if any) as character 13
    // with this edit as the source, and is swallowed; every other key edits as usual.
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

  private:
    bool keepSelection_ = false;
};

}  // namespace tidewell
