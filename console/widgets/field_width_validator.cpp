// SPDX-License-Identifier: GPL-3.0-or-later
#include "console/widgets/field_width_validator.h"

#include <QFontMetrics>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionFrame>

namespace tidewell {
namespace {
// The line edit keeps this many pixels clear on each side of its text.
constexpr int kTextSideMargin = 2;
}  // namespace

FieldWidthValidator::FieldWidthValidator(QLineEdit* field)
    : QValidator(field), field_(field), lastText_(field->text()) {
    connect(field, &QLineEdit::textChanged, this,
            [this](const QString& text) { lastText_ = text; });
}

QValidator::State FieldWidthValidator::validate(QString& input, int& /*position*/) const {
    // A change that does not lengthen the text is always allowed, so a field
    // filled from a list can still be shortened.
    if (input.size() <= lastText_.size()) return Acceptable;
    const int width = QFontMetrics(field_->font()).horizontalAdvance(input);
    return width <= VisibleTextWidth(*field_) ? Acceptable : Invalid;
}

int FieldWidthValidator::VisibleTextWidth(const QLineEdit& field) {
    QStyleOptionFrame option;
    option.initFrom(&field);
    option.lineWidth =
        field.hasFrame() ? field.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, &field)
                         : 0;
    option.state |= QStyle::State_Sunken;
    const QRect contents =
        field.style()->subElementRect(QStyle::SE_LineEditContents, &option, &field);
    return contents.marginsRemoved(field.textMargins()).width() - 2 * kTextSideMargin;
}

}  // namespace tidewell
