// SPDX-License-Identifier: GPL-3.0-or-later
#include "console/history/history_charts.h"

#include <QDateTime>
#include <QEvent>
#include <QFontMetricsF>
#include <QGraphicsLayout>
#include <QTimeZone>
#include <QTimer>
#include <QtCharts/QCategoryAxis>
#include <QtCharts/QChart>
#include <QtCharts/QLegendMarker>
#include <QtCharts/QLineSeries>
#include <QtCharts/QScatterSeries>
#include <QtCharts/QValueAxis>
#include <algorithm>
#include <cmath>
#include <limits>

#include "console/history/history_chart_view.h"
#include "console/history/history_ticks.h"

namespace tidewell {
namespace {

// Shows a status history as two charts over one time range, with levels in one and events in the
// other. Build sets up the charts, axes, legend entries and drawing layers once. Draw then turns a
// range of the history into one PlotContent per chart, scales the value axes, hands the contents
// to the layers, and finishes with PlaceTicks and Align. Align evens out the margins so that both
// plot areas cover the same columns, and calls Draw again if that changed the width. Resizes and
// layout changes reach Align through ScheduleAlign, which gathers them into one deferred call.
constexpr int kChartMargin = 4;
// Room a tick label needs beyond its text.
constexpr double kTickLabelGap = 30;
// The activity line stays below this share of its plot, under the words' bands.
constexpr double kRateHeadroom = 0.55;

QColor ColourOf(const SeriesRow& row) {
    return QColor::fromRgb(row.colour);
}

QString LegendName(const SeriesRow& row) {
    if (row.shape == SeriesShape::WordSpans) return QStringLiteral("%1 word").arg(row.name);
    return QStringLiteral("%1 (%2)").arg(QString::fromUtf8(row.name), QString::fromUtf8(row.unit));
}

// A scale around the values shown, never narrower than `leastSpan`, rounded to
// numbers a reader takes in at a glance.
void ScaleTo(QValueAxis* axis, const std::vector<const PlotContent::Line*>& lines, double leastSpan,
             bool fromZero, double headroom) {
    // These starting values cross over, so low stays above high when there is no point at all, and
    // that is how the empty case is told below.
    double low = std::numeric_limits<double>::max();
    double high = std::numeric_limits<double>::lowest();
    for (const PlotContent::Line* line : lines) {
        for (const auto& run : line->runs) {
            for (const PlotPoint& p : run) {
                low = std::min(low, p.value);
                high = std::max(high, p.value);
            }
        }
    }
    if (low > high) {
        axis->setRange(0, fromZero ? leastSpan / headroom : 30);
    } else {
        // Supply values from 23 to 25 with a least span of 4 give a middle of 24, a span of 4.8
        // and a range of 21.6 to 26.4. Rates from 0 to 10 start at 0 and end at 11, which the
        // headroom of 0.55 stretches to 20.
        const double middle = (low + high) / 2;
        const double span = std::max(high - low, leastSpan) * 1.2;
        const double from = fromZero ? std::min(0.0, low) : middle - span / 2;
        // The lower bound matters for scales from zero: rates up to 1 would end at 3.5 and are
        // raised to the least span of 5.
        const double to = std::max(middle + span / 2, from + leastSpan);
        axis->setRange(from, from + (to - from) / headroom);
    }
    axis->applyNiceNumbers();
}

}  // namespace

HistoryCharts::HistoryCharts(QWidget* parent) : QObject(parent) {
    Build(parent);
}

void HistoryCharts::Build(QWidget* parent) {
    const auto makeChart = [](const QString& title) {
        auto* chart = new QChart;
        chart->setTitle(title);
        chart->legend()->setAlignment(Qt::AlignTop);
        chart->setMargins(QMargins(kChartMargin, kChartMargin, kChartMargin, kChartMargin));
        chart->setAnimationOptions(QChart::NoAnimation);
        return chart;
    };
    const auto makeAxis = [](QChart* chart, const QString& title, Qt::Alignment side) {
        auto* axis = new QValueAxis;
        axis->setTitleText(title);
        axis->setLabelFormat(QStringLiteral("%.0f"));
        chart->addAxis(axis, side);
        return axis;
    };
    // Titles are matched to plots_ by position, so their order has to follow the plots' indices.
    const std::array<QString, 2> titles = {
        QStringLiteral("Supply and temperatures"),
        QStringLiteral("Activity, error and overflow words, commands")};
    for (std::size_t i = 0; i < plots_.size(); ++i) {
        Plot& plot = plots_[i];
        plot.chart = makeChart(titles[i]);
        plot.time = new QCategoryAxis;
        // Puts each label at its tick's own time instead of between two ticks.
        plot.time->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
        plot.chart->addAxis(plot.time, Qt::AlignBottom);
    }
    QChart* levels = Chart(HistoryPlot::Levels);
    QChart* events = Chart(HistoryPlot::Events);
    axes_[static_cast<std::size_t>(HistoryAxis::Volts)] =
        makeAxis(levels, QStringLiteral("Supply (V)"), Qt::AlignLeft);
    axes_[static_cast<std::size_t>(HistoryAxis::Celsius)] =
        makeAxis(levels, QStringLiteral("Temperature (°C)"), Qt::AlignRight);
    axes_[static_cast<std::size_t>(HistoryAxis::Rate)] =
        makeAxis(events, QStringLiteral("Counts/s"), Qt::AlignLeft);
    // Words and commands have no measured value, yet their series need an axis to attach to. This
    // one is hidden and stays at 0 to 1; Draw does not rescale it.
    QValueAxis* words = new QValueAxis;
    words->setRange(0, 1);
    words->setVisible(false);
    events->addAxis(words, Qt::AlignRight);
    axes_[static_cast<std::size_t>(HistoryAxis::Words)] = words;

    // The series the charts hold are empty: they give the legend and the axes;
    // the plot layer draws the data.
    const auto attach = [this](HistoryPlot plot, QAbstractSeries* series, HistoryAxis axis) {
        // The series must be in the chart before it can be attached to the chart's axes.
        Chart(plot)->addSeries(series);
        series->attachAxis(plots_[Index(plot)].time);
        series->attachAxis(axes_[static_cast<std::size_t>(axis)]);
    };
    for (const SeriesRow& row : SeriesRows()) {
        QAbstractSeries* series = nullptr;
        if (row.shape == SeriesShape::Line) {
            auto* line = new QLineSeries;
            QPen pen(ColourOf(row));
            pen.setWidthF(2);
            line->setPen(pen);
            series = line;
        } else {
            auto* marks = new QScatterSeries;
            marks->setColor(ColourOf(row));
            marks->setBorderColor(ColourOf(row));
            marks->setMarkerShape(QScatterSeries::MarkerShapeRectangle);
            series = marks;
        }
        series->setName(LegendName(row));
        attach(row.plot, series, row.axis);
        // Stored at the index of its StatusSeries value, which lets the marker loop below turn a
        // position back into a series.
        legendSeries_[static_cast<std::size_t>(row.series)] = series;
    }
    // This series is left out of legendSeries_, so its marker gets no click handler and commands
    // can't be switched off. Its colour comes from ApplyPalette.
    auto* commands = new QScatterSeries;
    commands->setName(QStringLiteral("Command sent"));
    commands->setMarkerShape(QScatterSeries::MarkerShapeRotatedRectangle);
    attach(HistoryPlot::Events, commands, HistoryAxis::Words);
    commandLegend_ = commands;

    // Runs after the series are added, because the legend has markers only for series the chart
    // already holds.
    for (Plot& plot : plots_) {
        plot.view = new HistoryChartView(plot.chart, parent);
        plot.view->setMinimumHeight(160);
        plot.view->installEventFilter(this);
        plot.layer = new PlotLayer(plot.chart);
        connect(plot.chart, &QChart::plotAreaChanged, this, [this] {
            // Align moves the plot areas itself; without this test its own changes would schedule
            // it again.
            if (!aligning_) ScheduleAlign();
        });
        for (QLegendMarker* marker : plot.chart->legend()->markers()) {
            const auto found =
                std::find(legendSeries_.begin(), legendSeries_.end(), marker->series());
            if (found == legendSeries_.end()) continue;
            const auto series = static_cast<StatusSeries>(found - legendSeries_.begin());
            connect(marker, &QLegendMarker::clicked, this,
                    [this, series] { SetShown(series, !Shown(series)); });
        }
    }
}

// The layer hides the data, while the legend entry is only struck through and faded. Hiding the
// empty series instead would take its marker away, and with it the way to switch the data back on.
void HistoryCharts::SetShown(StatusSeries series, bool shown) {
    const SeriesRow& row = SeriesRowOf(series);
    Layer(row.plot)->SetShown(series, shown);
    QAbstractSeries* legend = legendSeries_[static_cast<std::size_t>(series)];
    for (QLegendMarker* marker : Chart(row.plot)->legend()->markers(legend)) {
        QFont font = marker->font();
        font.setStrikeOut(!shown);
        marker->setFont(font);
        QColor label = marker->labelBrush().color();
        label.setAlphaF(shown ? 1.0 : 0.5);
        marker->setLabelBrush(label);
    }
    emit shownChanged(series, shown);
}

bool HistoryCharts::Shown(StatusSeries series) const {
    return Layer(SeriesRowOf(series).plot)->Shown(series);
}

// One plot speaks for both, as Align gives them the same width. The floor of 1 keeps the slice
// count and tick spacing usable before the first layout.
double HistoryCharts::PlotWidth() const {
    return std::max(1.0, Layer(HistoryPlot::Levels)->Area().width());
}

// Seconds to add to UTC at that moment, so daylight saving is taken into account; 3600 means one
// hour ahead.
int HistoryCharts::ZoneOffset(HistoryTime time) const {
    if (utc_) return 0;
    return QDateTime::fromMSecsSinceEpoch(time).offsetFromUtc();
}

void HistoryCharts::SetUtc(bool utc) {
    if (utc == utc_) return;
    utc_ = utc;
    // The data is placed by absolute time and needs no redraw. The new labels may take a different
    // amount of room, hence the alignment.
    PlaceTicks();
    ScheduleAlign();
}

void HistoryCharts::Draw(const StatusHistory& history, HistoryTime from, HistoryTime to) {
    // Only the address is kept, and Align draws from it later, so the history must outlive its use
    // here.
    drawn_ = &history;
    from_ = from;
    // An empty or reversed range becomes one millisecond long, so the span is never zero.
    to_ = std::max(to, from + 1);
    const double width = PlotWidth();
    // One slice a pixel: a line never holds more than two points a column.
    const auto slices = static_cast<std::size_t>(std::lround(width));

    std::array<PlotContent, 2> contents;
    for (PlotContent& content : contents) {
        content.from = from_;
        content.to = to_;
        content.down = history.DownSpans(from_, to_);
    }
    for (const SeriesRow& row : SeriesRows()) {
        PlotContent& content = contents[Index(row.plot)];
        // Word series turn into labelled bands of time and take no part in the scaling below.
        if (row.shape == SeriesShape::WordSpans) {
            content.bands.push_back({row.series, ColourOf(row),
                                     QString::fromUtf8(row.name).toLower(),
                                     history.WordSpans(row.series, from_, to_)});
            continue;
        }
        content.lines.push_back({row.series, ColourOf(row), row.axis,
                                 history.SlicedRuns(row.series, from_, to_, slices)});
    }
    for (const HistoryAxis axis : {HistoryAxis::Volts, HistoryAxis::Celsius, HistoryAxis::Rate}) {
        std::vector<const PlotContent::Line*> lines;
        // Lines are gathered by axis from both plots. The pointers lead into contents, whose line
        // lists must not grow until the scaling is done.
        for (const PlotContent& content : contents) {
            for (const PlotContent::Line& line : content.lines) {
                if (line.axis == axis) lines.push_back(&line);
            }
        }
        const bool rate = axis == HistoryAxis::Rate;
        ScaleTo(axes_[static_cast<std::size_t>(axis)], lines, rate ? 5 : 4, rate,
                rate ? kRateHeadroom : 1.0);
    }
    for (PlotContent& content : contents) {
        // Read after the scaling, so the layers draw with the same rounded limits that the axes
        // show.
        for (std::size_t a = 0; a < axes_.size(); ++a) {
            content.ranges[a] = {axes_[a]->min(), axes_[a]->max()};
        }
    }

    PlotContent& events = contents[Index(HistoryPlot::Events)];
    for (const CommandGroup& group : history.CommandGroups(from_, to_)) {
        if (group.resend) {
            events.marks.push_back({group.time, PlotContent::MarkKind::Resend,
                                    QStringLiteral("re-sent %1 settings").arg(group.count)});
        } else {
            events.marks.push_back({group.time, PlotContent::MarkKind::Command, {}});
        }
    }
    // Operator marks go into both plots, but their text is switched off in the events plot so that
    // it appears once.
    for (const OperatorMark& mark : history.MarksBetween(from_, to_)) {
        for (PlotContent& content : contents) {
            content.marks.push_back(
                {mark.time, PlotContent::MarkKind::Operator, QString::fromStdString(mark.text)});
        }
    }
    contents[Index(HistoryPlot::Events)].labelOperatorMarks = false;

    for (std::size_t i = 0; i < plots_.size(); ++i)
        plots_[i].layer->SetContent(std::move(contents[i]));
    // Set before Align, which compares it with the current width. With an old value there, Align
    // would call Draw again and again.
    drawnWidth_ = width;
    // Comes before Align because the labels affect how much room the axes take.
    PlaceTicks();
    Align();
}

void HistoryCharts::PlaceTicks() {
    const HistoryTime span = to_ - from_;
    for (Plot& plot : plots_) {
        const QFontMetricsF metrics(plot.time->labelsFont());
        // The label format depends on the step, so the callback measures a sample in the format of
        // each candidate, plus a gap, in pixels.
        const HistoryTime step = TickStep(span, PlotWidth(), [&](HistoryTime candidate) {
            const QString sample = QDateTime::fromMSecsSinceEpoch(to_).toString(
                QString::fromLatin1(TickFormat(candidate, span)));
            return metrics.horizontalAdvance(sample) + kTickLabelGap;
        });
        const QString format = QString::fromLatin1(TickFormat(step, span));
        // One offset, that at the end of the range, serves for placing the ticks and for naming
        // the zone in the title.
        const int offset = ZoneOffset(to_);
        const QTimeZone zone = utc_ ? QTimeZone::utc() : QTimeZone::systemTimeZone();
        // The axis accepts only unique labels at rising values, so the old ones have to go before
        // the new ones are appended. The loop runs over a copy of the list.
        for (const QString& label : plot.time->categoriesLabels()) plot.time->remove(label);
        plot.time->setStartValue(static_cast<double>(from_));
        for (const HistoryTime tick : TickTimes(from_, to_, step, offset)) {
            plot.time->append(QDateTime::fromMSecsSinceEpoch(tick, zone).toString(format),
                              static_cast<double>(tick));
        }
        plot.time->setRange(static_cast<double>(from_), static_cast<double>(to_));
        plot.time->setTitleText(
            QStringLiteral("Time (%1)").arg(QString::fromStdString(ZoneName(offset))));
    }
}

void HistoryCharts::SetCursor(std::optional<HistoryTime> cursor) {
    for (Plot& plot : plots_) plot.layer->SetCursor(cursor);
}

// Several requests in one turn of the event loop lead to a single Align, run once the pending
// events have been dealt with.
void HistoryCharts::ScheduleAlign() {
    if (alignPending_) return;
    alignPending_ = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared first, so that a request made while Align runs can schedule another pass.
        alignPending_ = false;
        Align();
    });
}

void HistoryCharts::Align() {
    if (aligning_) return;
    aligning_ = true;
    // What each plot's axes take beside its plot area, without its margins:
    // each chart then gets the margins that bring both to the wider.
    // Measured on layouts brought up to date: a pending one would pair new
    // margins with an old plot area.
    for (Plot& plot : plots_) {
        if (QGraphicsLayout* layout = plot.chart->layout()) layout->activate();
    }
    std::array<double, 2> left{}, right{};
    for (std::size_t i = 0; i < plots_.size(); ++i) {
        const QChart* chart = plots_[i].chart;
        const QRectF area = chart->plotArea();
        const QMargins margins = chart->margins();
        left[i] = area.left() - margins.left();
        right[i] = chart->size().width() - area.right() - margins.right();
    }
    // If the axes take 50 and 30 pixels on the left, the target is 54 and the margins become 4 and
    // 24, so both plot areas start at 54. The right side works the same way.
    const double wantLeft = std::max(left[0], left[1]) + kChartMargin;
    const double wantRight = std::max(right[0], right[1]) + kChartMargin;
    for (std::size_t i = 0; i < plots_.size(); ++i) {
        QChart* chart = plots_[i].chart;
        QMargins margins = chart->margins();
        margins.setLeft(static_cast<int>(std::lround(wantLeft - left[i])));
        margins.setRight(static_cast<int>(std::lround(wantRight - right[i])));
        if (margins != chart->margins()) {
            chart->setMargins(margins);
            // The new margins must take effect now, since the plot area is read just below.
            if (QGraphicsLayout* layout = chart->layout()) layout->activate();
        }
        plots_[i].layer->SetArea(chart->plotArea());
        plots_[i].layer->update();
    }
    // Released before the redraw, because Draw ends in Align, which would otherwise return at
    // once.
    aligning_ = false;
    // A new width needs new slices.
    if (drawn_ != nullptr && std::abs(PlotWidth() - drawnWidth_) >= 1) {
        Draw(*drawn_, from_, to_);
    }
}

// Only watches the views: the events still reach them. The layout may not have caught up yet, so
// the alignment is put off.
bool HistoryCharts::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::Resize:
        case QEvent::FontChange:
        case QEvent::Show:
            ScheduleAlign();
            break;
        default:
            break;
    }
    return QObject::eventFilter(watched, event);
}

void HistoryCharts::ApplyPalette(const QPalette& colours) {
    // Lightness runs from 0 to 255; below the middle the palette counts as dark, and the tint for
    // down times is made a little stronger.
    const bool dark = colours.color(QPalette::Window).lightness() < 128;
    const QColor text = colours.color(QPalette::WindowText);
    const QColor grid = colours.color(QPalette::Mid);
    QColor down = text;
    down.setAlpha(dark ? 60 : 40);
    for (Plot& plot : plots_) {
        plot.chart->setBackgroundBrush(colours.color(QPalette::Base));
        plot.chart->setPlotAreaBackgroundVisible(false);
        plot.chart->setTitleBrush(text);
        plot.chart->legend()->setLabelColor(text);
        for (QAbstractAxis* axis : plot.chart->axes()) {
            axis->setLabelsColor(text);
            axis->setTitleBrush(text);
            axis->setLinePenColor(grid);
            axis->setGridLineColor(grid);
        }
        plot.layer->SetColours(text, down);
    }
    // The cast holds because Build creates commandLegend_ as a scatter series. Build must
    // therefore have run first, which the constructor sees to.
    auto* commands = static_cast<QScatterSeries*>(commandLegend_);
    commands->setColor(text);
    commands->setBorderColor(text);
}

}  // namespace tidewell
