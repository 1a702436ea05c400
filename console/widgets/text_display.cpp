// SPDX-License-Identifier: GPL-3.0-or-later
#include "console/widgets/text_display.h"

#include <QPlainTextEdit>

namespace tidewell {

QString DisplayText(std::string_view exact) {
    QString shown;
    shown.reserve(static_cast<qsizetype>(exact.size()));
    for (std::size_t i = 0; i < exact.size(); ++i) {
        const char c = exact[i];
        if (c == '\r' && i + 1 < exact.size() && exact[i + 1] == '\n') {
            shown += QLatin1Char('\n');
            ++i;
        } else if (c != '\r' && c != '\n') {
            shown += QLatin1Char(c);
        }
    }
    return shown;
}

void ShowExactText(QPlainTextEdit* box, std::string_view exact) {
    const QString shown = DisplayText(exact);
    if (box->toPlainText() != shown) box->setPlainText(shown);
}

}  // namespace tidewell
