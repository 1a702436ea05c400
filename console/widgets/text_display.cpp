// SPDX-License-Identifier: GPL-3.0-or-later
#include "console/widgets/text_display.h"

#include <QFontMetricsF>
#include <QList>
#include <QPlainTextEdit>
#include <QStringView>
#include <QTextDocument>
#include <QTextOption>
#include <algorithm>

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

namespace {

// Where a box's tab stops go so that every line's value starts at one column,
// right of the widest label. A tab moves the pen to the next stop right of it,
// so a line of n tabs passes n - 1 stops before the value column: with m the
// most tabs of any line, stop j (1 to m - 1) lies right of every label of more
// than m - j tabs and not right of any label of m - j tabs or fewer. The
// texts' tab counts follow their labels' lengths, so such stops exist in any
// usual font; where they do not, the list is empty.
QList<QTextOption::Tab> ValueColumnStops(const QString& text, const QFontMetricsF& metrics) {
    struct Label {
        qreal width;
        qsizetype tabs;
    };
    QList<Label> labels;
    qsizetype most = 0;
    qreal widest = 0;
    for (const QStringView line : QStringView(text).split(QLatin1Char('\n'))) {
        const qsizetype first = line.indexOf(QLatin1Char('\t'));
        if (first < 0) continue;
        qsizetype end = first;
        while (end < line.size() && line[end] == QLatin1Char('\t')) ++end;
        const Label label{metrics.horizontalAdvance(line.first(first).toString()), end - first};
        labels.append(label);
        most = std::max(most, label.tabs);
        widest = std::max(widest, label.width);
    }
    if (labels.isEmpty()) return {};
    const qreal column = widest + 2 * metrics.horizontalAdvance(QLatin1Char(' '));
    QList<QTextOption::Tab> stops;
    for (qsizetype j = 1; j < most; ++j) {
        qreal rightOf = 0;
        qreal notRightOf = column;
        for (const Label& label : labels) {
            if (label.tabs > most - j) {
                rightOf = std::max(rightOf, label.width);
            } else {
                notRightOf = std::min(notRightOf, label.width);
            }
        }
        if (rightOf >= notRightOf) return {};
        stops.append(QTextOption::Tab((rightOf + notRightOf) / 2, QTextOption::LeftTab));
    }
    stops.append(QTextOption::Tab(column, QTextOption::LeftTab));
    return stops;
}

}  // namespace

void AlignValueColumn(QPlainTextEdit* box) {
    QTextOption option = box->document()->defaultTextOption();
    const QList<QTextOption::Tab> stops =
        ValueColumnStops(box->toPlainText(), QFontMetricsF(box->font()));
    // Only a change lays the text out again.
    if (option.tabs() == stops) return;
    option.setTabs(stops);
    box->document()->setDefaultTextOption(option);
}

}  // namespace tidewell
