// SPDX-License-Identifier: GPL-3.0-or-later
#include "console/history/history_window.h"

#include <QDateTime>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QGraphicsSimpleTextItem>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>
#include <QtCharts/QAreaSeries>
#include <QtCharts/QChart>
#include <QtCharts/QDateTimeAxis>
#include <QtCharts/QLegendMarker>
#include <QtCharts/QLineSeries>
#include <QtCharts/QScatterSeries>
#include <QtCharts/QValueAxis>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <cmath>

#include "console/history/history_chart_view.h"
#include "console/prompts/file_dialog.h"
#include "console/prompts/message_box.h"
#include "protocol/frame_description.h"

namespace tidewell {
namespace {

constexpr int kLiveRefreshMs = 1000;
constexpr HistoryTime kShortestSpan = 10 * 1000;
constexpr HistoryTime kLongestSpan = 90LL * 24 * 3600 * 1000;
// Marks closer than this many pixels share one mark, and one tooltip.
constexpr double kMarkPixels = 6;
// Labels with values are at least this far apart.
constexpr double kLabelPixels = 70;
constexpr int kTooltipLines = 30;

// Heights of the marks on the plot's hidden 0..1 axis.
constexpr double kErrorHeight = 0.92;
constexpr double kOverflowHeight = 0.80;
constexpr double kCommandHeight = 0.06;

// Colours that read on light and dark backgrounds alike, and apart from each other.
const QColor kPowerColour(0xE6, 0x9F, 0x00);
const QColor kAmbientColour(0x56, 0xB4, 0xE9);
const QColor kBottleColour(0x00, 0x9E, 0x73);
const QColor kRateColour(0xCC, 0x79, 0xA7);
const QColor kErrorColour(0xD5, 0x5E, 0x00);
const QColor kOverflowColour(0x00, 0x72, 0xB2);

QList<QPointF> ToPoints(const std::vector<PlotPoint>& points) {
    QList<QPointF> out;
    out.reserve(static_cast<qsizetype>(points.size()));
    for (const PlotPoint& p : points) out.append(QPointF(static_cast<double>(p.time), p.value));
    return out;
}

// A scale around the values shown, never narrower than `leastSpan`, rounded to
// numbers a reader takes in at a glance.
void ScaleTo(QValueAxis* axis, const QList<QPointF>& a, const QList<QPointF>& b, double leastSpan,
             double fallbackLow, double fallbackHigh, bool fromZero) {
    double low = std::numeric_limits<double>::max();
    double high = std::numeric_limits<double>::lowest();
    for (const QList<QPointF>* points : {&a, &b}) {
        for (const QPointF& p : *points) {
            low = std::min(low, p.y());
            high = std::max(high, p.y());
        }
    }
    if (low > high) {
        axis->setRange(fallbackLow, fallbackHigh);
    } else {
        const double middle = (low + high) / 2;
        const double span = std::max(high - low, leastSpan) * 1.2;
        double from = middle - span / 2;
        if (fromZero) from = std::min(0.0, low);
        axis->setRange(from, std::max(middle + span / 2, from + leastSpan));
    }
    axis->applyNiceNumbers();
}

QString TimeText(HistoryTime time, const char* format = "HH:mm:ss") {
    return QDateTime::fromMSecsSinceEpoch(time).toString(QString::fromLatin1(format));
}

}  // namespace

HistoryWindow::HistoryWindow(const StatusHistory& history, std::function<HistoryTime()> now,
                             QWidget* parent)
    : QWidget(parent, Qt::Window), live_(history), now_(std::move(now)) {
    setWindowTitle(QStringLiteral("Status History"));
    setObjectName(QStringLiteral("statusHistory"));

    fiveMinutes_ = new QPushButton(QStringLiteral("5 min"), this);
    oneHour_ = new QPushButton(QStringLiteral("1 h"), this);
    all_ = new QPushButton(QStringLiteral("All"), this);
    openRecord_ = new QPushButton(QStringLiteral("Open Record..."), this);
    fiveMinutes_->setAccessibleName(QStringLiteral("Show the last 5 minutes"));
    oneHour_->setAccessibleName(QStringLiteral("Show the last hour"));
    all_->setAccessibleName(QStringLiteral("Show the whole history"));
    openRecord_->setAccessibleName(QStringLiteral("Open a session record"));
    openRecord_->setObjectName(QStringLiteral("openRecord"));
    openRecord_->setVisible(false);
    source_ = new QLabel(this);
    source_->setAccessibleName(QStringLiteral("History shown"));
    source_->setTextInteractionFlags(Qt::TextSelectableByMouse);

    BuildCharts();

    readout_ = new QLabel(this);
    readout_->setObjectName(QStringLiteral("readout"));
    readout_->setAccessibleName(QStringLiteral("Values under the pointer"));
    readout_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    readout_->setWordWrap(true);
    readout_->setText(QStringLiteral("Point at a plot to read its values."));

    auto* buttons = new QHBoxLayout;
    for (QPushButton* button : {fiveMinutes_, oneHour_, all_, openRecord_}) {
        button->setAutoDefault(false);
        buttons->addWidget(button);
    }
    buttons->addWidget(source_, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(buttons);
    layout->addWidget(levelsView_, 3);
    layout->addWidget(eventsView_, 2);
    layout->addWidget(readout_);

    connect(fiveMinutes_, &QPushButton::clicked, this, [this] { ShowLast(kFiveMinutes); });
    connect(oneHour_, &QPushButton::clicked, this, [this] { ShowLast(kOneHour); });
    connect(all_, &QPushButton::clicked, this, &HistoryWindow::ShowAll);
    connect(openRecord_, &QPushButton::clicked, this, &HistoryWindow::OnOpenRecord);
    for (HistoryChartView* view : {levelsView_, eventsView_}) {
        connect(view, &HistoryChartView::zoomRequested, this, &HistoryWindow::OnZoom);
        connect(view, &HistoryChartView::panRequested, this, &HistoryWindow::OnPan);
        connect(view, &HistoryChartView::hovered, this, &HistoryWindow::OnHover);
    }

    liveTimer_ = new QTimer(this);
    connect(liveTimer_, &QTimer::timeout, this, &HistoryWindow::OnLiveTick);
    liveTimer_->start(kLiveRefreshMs);

    ApplyPalette();
    // As large as is comfortable, but never past the screen (at scale 2 too).
    QSize size(960, 640);
    if (const QScreen* shown = screen()) {
        size = size.boundedTo(shown->availableSize() * 0.9).expandedTo(minimumSizeHint());
    }
    resize(size);
    ShowLast(kFiveMinutes);
}

// The history is read through the same reference as a live one; the window
// owns it from then on, so it lives as long as the window.
HistoryWindow::HistoryWindow(std::unique_ptr<StatusHistory> recorded, const QString& name,
                             QWidget* parent)
    : HistoryWindow(
          *recorded, [] { return HistoryTime{0}; }, parent) {
    recorded_ = std::move(recorded);
    setWindowTitle(QStringLiteral("Status History: %1").arg(name));
    source_->setText(QStringLiteral("Record: %1").arg(name));
    ShowAll();
}

HistoryWindow::~HistoryWindow() = default;

void HistoryWindow::BuildCharts() {
    const auto makeChart = [](const QString& title) {
        auto* chart = new QChart;
        chart->setTitle(title);
        chart->legend()->setAlignment(Qt::AlignTop);
        chart->setMargins(QMargins(4, 4, 4, 4));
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
    const auto makeSpanAxis = [](QChart* chart) {
        auto* axis = new QValueAxis;
        axis->setRange(0, 1);
        axis->setVisible(false);
        chart->addAxis(axis, Qt::AlignRight);
        return axis;
    };
    const auto attach = [](QChart* chart, QAbstractSeries* series, QAbstractAxis* x,
                           QAbstractAxis* y) {
        chart->addSeries(series);
        series->attachAxis(x);
        series->attachAxis(y);
    };
    const auto makeLine = [](const QString& name, const QColor& colour) {
        auto* line = new QLineSeries;
        line->setName(name);
        QPen pen(colour);
        pen.setWidthF(2);
        line->setPen(pen);
        return line;
    };
    const auto makeDown = [](QAbstractAxis*) {
        // An area series does not own its edge, so the edge is its child.
        auto* area = new QAreaSeries;
        area->setUpperSeries(new QLineSeries(area));
        area->setName(QStringLiteral("No link"));
        return area;
    };

    levels_ = makeChart(QStringLiteral("Supply and temperatures"));
    levelsTime_ = new QDateTimeAxis;
    levels_->addAxis(levelsTime_, Qt::AlignBottom);
    voltsAxis_ = makeAxis(levels_, QStringLiteral("Supply (V)"), Qt::AlignLeft);
    celsiusAxis_ = makeAxis(levels_, QStringLiteral("Temperature (°C)"), Qt::AlignRight);
    levelsSpanAxis_ = makeSpanAxis(levels_);
    levelsDown_ = makeDown(levelsSpanAxis_);
    attach(levels_, levelsDown_, levelsTime_, levelsSpanAxis_);
    power_ = makeLine(QStringLiteral("Supply (V)"), kPowerColour);
    ambient_ = makeLine(QStringLiteral("Ambient (°C)"), kAmbientColour);
    bottle_ = makeLine(QStringLiteral("Bottle (°C)"), kBottleColour);
    attach(levels_, power_, levelsTime_, voltsAxis_);
    attach(levels_, ambient_, levelsTime_, celsiusAxis_);
    attach(levels_, bottle_, levelsTime_, celsiusAxis_);

    events_ = makeChart(QStringLiteral("Activity, error and overflow words, commands"));
    eventsTime_ = new QDateTimeAxis;
    events_->addAxis(eventsTime_, Qt::AlignBottom);
    rateAxis_ = makeAxis(events_, QStringLiteral("Counts/s"), Qt::AlignLeft);
    eventsSpanAxis_ = makeSpanAxis(events_);
    eventsDown_ = makeDown(eventsSpanAxis_);
    attach(events_, eventsDown_, eventsTime_, eventsSpanAxis_);
    rate_ = makeLine(QStringLiteral("Activity (counts/s)"), kRateColour);
    attach(events_, rate_, eventsTime_, rateAxis_);
    const auto makeMarks = [](const QString& name, const QColor& colour,
                              QScatterSeries::MarkerShape shape) {
        auto* marks = new QScatterSeries;
        marks->setName(name);
        marks->setColor(colour);
        marks->setBorderColor(colour);
        marks->setMarkerShape(shape);
        marks->setMarkerSize(10);
        return marks;
    };
    errorMarks_ =
        makeMarks(QStringLiteral("Error word"), kErrorColour, QScatterSeries::MarkerShapeTriangle);
    overflowMarks_ = makeMarks(QStringLiteral("Overflow word"), kOverflowColour,
                               QScatterSeries::MarkerShapeRectangle);
    commandMarks_ = makeMarks(QStringLiteral("Command sent"), QColor(Qt::gray),
                              QScatterSeries::MarkerShapeRotatedRectangle);
    for (QScatterSeries* marks : {errorMarks_, overflowMarks_, commandMarks_}) {
        attach(events_, marks, eventsTime_, eventsSpanAxis_);
    }
    connect(commandMarks_, &QScatterSeries::hovered, this, &HistoryWindow::OnCommandHovered);

    levelsView_ = new HistoryChartView(levels_, this);
    eventsView_ = new HistoryChartView(events_, this);
    levelsView_->setObjectName(QStringLiteral("levelsPlot"));
    eventsView_->setObjectName(QStringLiteral("eventsPlot"));
    levelsView_->setAccessibleName(QStringLiteral("Supply voltage and temperatures over time"));
    eventsView_->setAccessibleName(
        QStringLiteral("Activity rate, error and overflow words and commands over time"));
    for (HistoryChartView* view : {levelsView_, eventsView_}) {
        view->setAccessibleDescription(
            QStringLiteral("Wheel or plus and minus zoom, a drag or the arrow keys move in time"));
        view->setMinimumHeight(160);
    }
    connect(levels_, &QChart::plotAreaChanged, this, &HistoryWindow::OnPlotAreaChanged);
    connect(events_, &QChart::plotAreaChanged, this, &HistoryWindow::OnPlotAreaChanged);
}

void HistoryWindow::SetRecordOpener(RecordOpener opener) {
    opener_ = std::move(opener);
    openRecord_->setVisible(static_cast<bool>(opener_));
}

const StatusHistory& HistoryWindow::Shown() const {
    return recorded_ ? *recorded_ : live_;
}

HistoryTime HistoryWindow::Present() const {
    const std::optional<HistoryTime> last = Shown().LastTime();
    if (recorded_) return last.value_or(0);
    return std::max(now_(), last.value_or(0));
}

void HistoryWindow::ShowSpan(HistoryTime from, HistoryTime to, bool follow) {
    const HistoryTime span = std::clamp(to - from, kShortestSpan, kLongestSpan);
    const HistoryTime present = Present();
    if (follow || to >= present) {
        to_ = present;
        following_ = true;
        followSpan_ = span;
    } else {
        to_ = to;
        following_ = false;
    }
    from_ = to_ - span;
    Redraw();
}

void HistoryWindow::ShowLast(HistoryTime span) {
    if (!recorded_) source_->setText(QStringLiteral("This session"));
    const HistoryTime present = Present();
    ShowSpan(present - span, present, true);
}

void HistoryWindow::ShowAll() {
    const HistoryTime present = Present();
    const HistoryTime first = Shown().FirstTime().value_or(present - kFiveMinutes);
    ShowSpan(first, present, true);
    followSpan_ = 0;
}

void HistoryWindow::OnZoom(double factor, double anchorTime) {
    const auto anchor = static_cast<HistoryTime>(
        std::clamp(anchorTime, static_cast<double>(from_), static_cast<double>(to_)));
    const auto span = static_cast<HistoryTime>(static_cast<double>(to_ - from_) * factor);
    const auto from =
        anchor - static_cast<HistoryTime>(static_cast<double>(anchor - from_) * factor);
    // Zooming keeps following only when the present stays at the right edge.
    ShowSpan(from, from + span, following_ && anchor >= to_);
}

void HistoryWindow::OnPan(double share) {
    const auto moved = static_cast<HistoryTime>(static_cast<double>(to_ - from_) * share);
    if (moved == 0) return;
    ShowSpan(from_ + moved, to_ + moved, false);
}

void HistoryWindow::OnLiveTick() {
    if (recorded_) return;
    if (following_) {
        const HistoryTime span = followSpan_ != 0 ? followSpan_ : to_ - from_;
        to_ = Present();
        from_ = followSpan_ != 0 ? to_ - span : Shown().FirstTime().value_or(to_ - span);
        if (to_ - from_ < kShortestSpan) from_ = to_ - kShortestSpan;
        Redraw();
    } else if (live_.Revision() != drawnRevision_) {
        Redraw();
    }
}

void HistoryWindow::Redraw() {
    const StatusHistory& history = Shown();
    const auto buckets = static_cast<std::size_t>(std::max(1.0, levels_->plotArea().width()));
    const auto series = [&](StatusSeries kind) {
        return ToPoints(DecimateMinMax(history.Series(kind, from_, to_), from_, to_, buckets));
    };

    const QList<QPointF> power = series(StatusSeries::Power);
    const QList<QPointF> ambient = series(StatusSeries::Ambient);
    const QList<QPointF> bottle = series(StatusSeries::Bottle);
    const QList<QPointF> rate = series(StatusSeries::ActivityRate);
    power_->replace(power);
    ambient_->replace(ambient);
    bottle_->replace(bottle);
    rate_->replace(rate);

    const HistoryTime span = to_ - from_;
    const char* format = span <= 10 * 60 * 1000     ? "HH:mm:ss"
                         : span <= 24 * 3600 * 1000 ? "HH:mm"
                                                    : "dd MMM HH:mm";
    const int ticks = std::max(3, static_cast<int>(levels_->plotArea().width() / 110) + 1);
    for (QDateTimeAxis* axis : {levelsTime_, eventsTime_}) {
        axis->setFormat(QString::fromLatin1(format));
        axis->setTickCount(ticks);
        axis->setRange(QDateTime::fromMSecsSinceEpoch(from_), QDateTime::fromMSecsSinceEpoch(to_));
    }
    ScaleTo(voltsAxis_, power, {}, 4, 0, 30, false);
    ScaleTo(celsiusAxis_, ambient, bottle, 4, 0, 30, false);
    ScaleTo(rateAxis_, rate, {}, 5, 0, 20, true);

    // Spans without a link: full height on the hidden axis, zero elsewhere.
    QList<QPointF> down{QPointF(static_cast<double>(from_), 0)};
    for (const LinkDownSpan& gap : history.DownSpans(from_, to_)) {
        const double start = static_cast<double>(std::max(gap.start, from_));
        const double end = static_cast<double>(std::min(gap.end.value_or(to_), to_));
        down << QPointF(start, 0) << QPointF(start, 1) << QPointF(end, 1) << QPointF(end, 0);
    }
    down << QPointF(static_cast<double>(to_), 0);
    levelsDown_->upperSeries()->replace(down);
    eventsDown_->upperSeries()->replace(down);

    // Non-zero words: one mark per run of equal values, merged when they crowd.
    for (const MarkLabel& label : markLabels_) delete label.item;
    markLabels_.clear();
    const double plotWidth = std::max(1.0, events_->plotArea().width());
    const double msPerPixel = static_cast<double>(span) / plotWidth;
    const auto words = [&](StatusSeries kind, QScatterSeries* marks, double height,
                           const char* name) {
        QList<QPointF> points;
        double previous = 0;
        double lastMarkTime = -1e300;
        double lastLabelTime = -1e300;
        const auto samples = history.Series(kind, from_, to_);
        for (const PlotPoint& p : samples) {
            const bool newRun = p.value != 0 && p.value != previous;
            previous = p.value;
            if (!newRun || p.time < from_ || p.time > to_) continue;
            const auto t = static_cast<double>(p.time);
            if (t - lastMarkTime < kMarkPixels * msPerPixel) continue;
            lastMarkTime = t;
            points.append(QPointF(t, height));
            if (t - lastLabelTime < kLabelPixels * msPerPixel) continue;
            lastLabelTime = t;
            auto* item = new QGraphicsSimpleTextItem(
                QStringLiteral("%1 %2").arg(QLatin1String(name)).arg(p.value, 0, 'f', 0), events_);
            item->setBrush(marks->color());
            markLabels_.push_back({item, QPointF(t, height)});
        }
        marks->replace(points);
    };
    words(StatusSeries::Error, errorMarks_, kErrorHeight, "error");
    words(StatusSeries::Overflow, overflowMarks_, kOverflowHeight, "overflow");

    QList<QPointF> commands;
    double lastCommand = -1e300;
    const auto& sent = history.Commands();
    const auto firstSent = std::partition_point(
        sent.begin(), sent.end(), [&](const SentCommand& c) { return c.time < from_; });
    for (auto it = firstSent; it != sent.end() && it->time <= to_; ++it) {
        const auto t = static_cast<double>(it->time);
        if (t - lastCommand < kMarkPixels * msPerPixel) continue;
        lastCommand = t;
        commands.append(QPointF(t, kCommandHeight));
    }
    commandMarks_->replace(commands);

    drawnRevision_ = history.Revision();
    drawnWidth_ = levels_->plotArea().width();
    PlaceMarkLabels();
}

// The plots are laid out after they are drawn; a new width needs new slices.
void HistoryWindow::OnPlotAreaChanged() {
    if (std::abs(levels_->plotArea().width() - drawnWidth_) >= 1) {
        Redraw();
    } else {
        PlaceMarkLabels();
    }
}

void HistoryWindow::PlaceMarkLabels() {
    for (const MarkLabel& label : markLabels_) {
        const QPointF at = events_->mapToPosition(label.at, errorMarks_);
        // Beside the mark, on its left near the right edge.
        const QRectF box = label.item->boundingRect();
        const bool roomRight = at.x() + 6 + box.width() <= events_->plotArea().right();
        label.item->setPos(at + QPointF(roomRight ? 6 : -6 - box.width(), -box.height() / 2));
        label.item->setVisible(events_->plotArea().contains(at));
    }
}

QString HistoryWindow::ReadoutAt(HistoryTime time) const {
    const StatusHistory& history = Shown();
    const QString when = TimeText(time, "yyyy-MM-dd HH:mm:ss");
    const StatusSample* sample = history.SampleAt(time);
    if (sample == nullptr) return when + QStringLiteral("  no status report yet");
    const std::optional<double> rate = history.ActivityRateAt(time);
    return QStringLiteral(
               "%1  Supply %2 V  Ambient %3 °C  Bottle %4 °C  Activity %5  Error %6  "
               "Overflow %7  (report of %8)")
        .arg(when)
        .arg(sample->power)
        .arg(sample->ambient)
        .arg(sample->bottle)
        .arg(rate ? QStringLiteral("%1/s").arg(*rate, 0, 'f', 1) : QStringLiteral("-"))
        .arg(sample->error)
        .arg(sample->overflow)
        .arg(TimeText(sample->time));
}

QString HistoryWindow::CommandsNear(HistoryTime time, HistoryTime tolerance) const {
    const auto& sent = Shown().Commands();
    auto it = std::partition_point(sent.begin(), sent.end(),
                                   [&](const SentCommand& c) { return c.time < time - tolerance; });
    QStringList lines;
    int more = 0;
    for (; it != sent.end() && it->time <= time + tolerance; ++it) {
        if (lines.size() == kTooltipLines) {
            ++more;
            continue;
        }
        lines << TimeText(it->time, "HH:mm:ss.zzz") + QStringLiteral("  ") +
                     QString::fromStdString(CommandPhrase(Describe(it->frame)));
    }
    if (more > 0) lines << QStringLiteral("and %1 more").arg(more);
    return lines.join(QLatin1Char('\n'));
}

void HistoryWindow::OnHover(double time, QPoint) {
    readout_->setText(ReadoutAt(static_cast<HistoryTime>(time)));
}

void HistoryWindow::OnCommandHovered(const QPointF& point, bool state) {
    if (!state) {
        QToolTip::hideText();
        return;
    }
    const double msPerPixel =
        static_cast<double>(to_ - from_) / std::max(1.0, events_->plotArea().width());
    const QString text = CommandsNear(static_cast<HistoryTime>(point.x()),
                                      static_cast<HistoryTime>(kMarkPixels * msPerPixel));
    QToolTip::showText(QCursor::pos(), text, eventsView_);
}

void HistoryWindow::OnOpenRecord() {
    if (!opener_) return;
    const QString path =
        ChooseFile({this, FileDialogRequest::Purpose::Open, QStringLiteral("Open Record"),
                    QDir::homePath(),
                    QStringLiteral("Session records (*.pcapng *.pcap);;All files (*)")})
            .path;
    if (path.isEmpty()) return;
    // A capture may be large: it is read off the window's thread, one at a
    // time. A window closed meanwhile takes its watcher along, and the
    // history read is dropped.
    struct Read {
        QString problem;
        std::shared_ptr<StatusHistory> history;
    };
    openRecord_->setEnabled(false);
    auto* reading = new QFutureWatcher<Read>(this);
    connect(reading, &QFutureWatcherBase::finished, this, [this, reading, path] {
        reading->deleteLater();
        openRecord_->setEnabled(true);
        const Read read = reading->result();
        if (!read.problem.isEmpty()) {
            ShowMessageBox({this, QMessageBox::Warning, QString(), read.problem});
            return;
        }
        auto* window = new HistoryWindow(std::make_unique<StatusHistory>(std::move(*read.history)),
                                         QFileInfo(path).fileName(), parentWidget());
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->SetRecordOpener(opener_);
        window->show();
        window->raise();
        window->activateWindow();
    });
    reading->setFuture(QtConcurrent::run([opener = opener_, path] {
        Read read{QString(), std::make_shared<StatusHistory>()};
        read.problem = opener(path, *read.history);
        return read;
    }));
}

void HistoryWindow::ApplyPalette() {
    const QPalette colours = palette();
    const bool dark = colours.color(QPalette::Window).lightness() < 128;
    const QColor text = colours.color(QPalette::WindowText);
    QColor grid = colours.color(QPalette::Mid);
    QColor down = colours.color(QPalette::WindowText);
    down.setAlpha(dark ? 60 : 40);
    for (QChart* chart : {levels_, events_}) {
        chart->setBackgroundBrush(colours.color(QPalette::Base));
        chart->setPlotAreaBackgroundVisible(false);
        chart->setTitleBrush(text);
        chart->legend()->setLabelColor(text);
        for (QAbstractAxis* axis : chart->axes()) {
            axis->setLabelsColor(text);
            axis->setTitleBrush(text);
            axis->setLinePenColor(grid);
            axis->setGridLineColor(grid);
        }
    }
    for (QAreaSeries* area : {levelsDown_, eventsDown_}) {
        area->setColor(down);
        area->setBorderColor(Qt::transparent);
    }
    commandMarks_->setColor(text);
    commandMarks_->setBorderColor(text);
}

void HistoryWindow::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange) ApplyPalette();
    QWidget::changeEvent(event);
}

}  // namespace tidewell
