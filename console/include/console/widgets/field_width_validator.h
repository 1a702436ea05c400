// SPDX-License-Identifier: GPL-3.0-or-later
// Keeps typed text within the visible width of a field that does not scroll:
// once the text fills the field, further characters are refused.
#pragma once

#include <QValidator>

class QLineEdit;

namespace tidewell {

class FieldWidthValidator : public QValidator {
    Q_OBJECT
  public:
    // The validator belongs to the field it measures.
    explicit FieldWidthValidator(QLineEdit* field);

    State validate(QString& input, int& position) const override;

    // Pixels available for text inside the field.
    static int VisibleTextWidth(const QLineEdit& field);

  private:
    QLineEdit* field_;
    // The field's text before the change under validation: during validation
    // the field already shows the changed text.
    QString lastText_;
};

}  // namespace tidewell
