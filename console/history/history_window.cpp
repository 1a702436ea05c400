// SPDX-License-Identifier: GPL-3.0-or-later
#include "console/history/history_window.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDateTime>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QShortcut>
#include <QTimeZone>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <cmath>

#include "console/history/history_chart_view.h"
#include "console/history/history_charts.h"
#include "console/history/history_export.h"
#include "console/history/history_series.h"
#include "console/history/history_ticks.h"
#include "console/prompts/file_dialog.h"
#include "console/prompts/message_box.h"
#include "protocol/frame_description.h"

namespace tidewell {
namespace {

// Shows a status history as two plots with a cursor readout, hover tips and a list of marks, for
// the running session or for a record read from a file. Buttons, wheel, keys and marks change the
// navigator's span or cursor. Redraw then hands that span to the charts, notes the revision drawn
// and refreshes marks and readout, while ShowCursor alone serves a cursor that moves within the
// span. A timer redraws when the navigator advances or the history's revision changes. A record is
// read on another thread and shown in a further window, which owns its history.
constexpr int kLiveRefreshMs = 1000;
// Marks closer than this many pixels to the pointer are read out in its tooltip.
constexpr double kMarkPixels = 6;
// Caps the command lines of one tip. Commands beyond it are only counted: 34 of them give 30 lines
// and "and 4 more".
constexpr int kTooltipLines = 30;
// A record's window opens this far from the one it was opened from.
const QPoint kRecordWindowOffset(40, 40);
constexpr const char* kUtcKey = "history/utc";

// Formats one row as name, value and unit. The activity rate keeps one decimal and the other
// series none, so 12.34 reads "12.3" or "12".
QString ValueText(const SeriesRow& row, double value) {
    const int decimals = row.series == StatusSeries::ActivityRate ? 1 : 0;
    QString text =
        QStringLiteral("%1 %2").arg(QString::fromUtf8(row.name)).arg(value, 0, 'f', decimals);
    // A row without a unit has an empty string here, not a null pointer; testing it avoids a
    // trailing space.
    if (*row.unit != '\0') text += QLatin1Char(' ') + QString::fromUtf8(row.unit);
    return text;
}

}  // namespace

// The navigator gets now_ because the parameter has been moved from by then. This relies on now_
// being declared before navigator_, since members are initialised in declaration order.
HistoryWindow::HistoryWindow(const StatusHistory& history, std::function<HistoryTime()> now,
                             QWidget* parent)
    : QWidget(parent, Qt::Window), live_(history), now_(std::move(now)), navigator_(history, now_) {
    setWindowTitle(QStringLiteral("Status History"));
    setObjectName(QStringLiteral("statusHistory"));

    fiveMinutes_ = new QPushButton(QStringLiteral("5 min"), this);
    oneHour_ = new QPushButton(QStringLiteral("1 h"), this);
    all_ = new QPushButton(QStringLiteral("All"), this);
    utc_ = new QCheckBox(QStringLiteral("UTC"), this);
    export_ = new QPushButton(QStringLiteral("Export..."), this);
    openRecord_ = new QPushButton(QStringLiteral("Open Record..."), this);
    fiveMinutes_->setAccessibleName(QStringLiteral("Show the last 5 minutes"));
    oneHour_->setAccessibleName(QStringLiteral("Show the last hour"));
    all_->setAccessibleName(QStringLiteral("Show the whole history"));
    utc_->setAccessibleName(QStringLiteral("Times in UTC"));
    utc_->setObjectName(QStringLiteral("utc"));
    export_->setAccessibleName(QStringLiteral("Export the span shown"));
    export_->setObjectName(QStringLiteral("export"));
    openRecord_->setAccessibleName(QStringLiteral("Open a session record"));
    openRecord_->setObjectName(QStringLiteral("openRecord"));
    openRecord_->setVisible(false);
    source_ = new QLabel(this);
    source_->setAccessibleName(QStringLiteral("History shown"));
    source_->setTextInteractionFlags(Qt::TextSelectableByMouse);

    charts_ = new HistoryCharts(this);
    HistoryChartView* levels = charts_->View(HistoryPlot::Levels);
    HistoryChartView* events = charts_->View(HistoryPlot::Events);
    levels->setObjectName(QStringLiteral("levelsPlot"));
    events->setObjectName(QStringLiteral("eventsPlot"));
    levels->setAccessibleName(QStringLiteral("Supply voltage and temperatures over time"));
    events->setAccessibleName(
        QStringLiteral("Activity rate, error and overflow words and commands over time"));
    for (HistoryChartView* view : {levels, events}) {
        view->setAccessibleDescription(QStringLiteral(
            "Left and Right step one report, Page Up and Page Down a tenth of the span, Home "
            "and End go to the first and latest report; wheel or plus and minus zoom, a drag "
            "moves in time"));
    }

    readout_ = new QLabel(this);
    readout_->setObjectName(QStringLiteral("readout"));
    readout_->setAccessibleName(QStringLiteral("Values at the time cursor"));
    readout_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    readout_->setWordWrap(true);
    // Its text changes with every move of the cursor: the plots must not move with it.
    readout_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    // Room for three lines of text plus four pixels. changeEvent repeats this formula for a new
    // font, so the two must stay alike.
    readout_->setFixedHeight(3 * readout_->fontMetrics().lineSpacing() + 4);
    readout_->setText(
        QStringLiteral("Point at a plot, or give it the focus and use the arrow "
                       "keys, to read its values."));

    marks_ = new QListWidget(this);
    marks_->setObjectName(QStringLiteral("marks"));
    marks_->setAccessibleName(QStringLiteral("Marks"));
    marks_->setAccessibleDescription(QStringLiteral("Choose a mark to centre the plots on it"));
    marks_->setMaximumWidth(18 * marks_->fontMetrics().averageCharWidth());
    auto* marksTitle = new QLabel(QStringLiteral("&Marks"), this);
    marksTitle->setBuddy(marks_);

    auto* buttons = new QHBoxLayout;
    for (QPushButton* button : {fiveMinutes_, oneHour_, all_}) {
        button->setAutoDefault(false);
        buttons->addWidget(button);
    }
    buttons->addWidget(utc_);
    for (QPushButton* button : {export_, openRecord_}) {
        button->setAutoDefault(false);
        buttons->addWidget(button);
    }
    buttons->addWidget(source_, 1);
    auto* plots = new QVBoxLayout;
    plots->addLayout(buttons);
    // The stretch factors 3 and 2 share the free height, so the levels plot gets about three
    // fifths of it.
    plots->addWidget(levels, 3);
    plots->addWidget(events, 2);
    plots->addWidget(readout_);
    side_ = new QVBoxLayout;
    side_->addWidget(marksTitle);
    side_->addWidget(marks_, 1);
    auto* layout = new QHBoxLayout(this);
    layout->addLayout(plots, 4);
    layout->addLayout(side_, 1);

    connect(fiveMinutes_, &QPushButton::clicked, this, [this] { ShowLast(kFiveMinutes); });
    connect(oneHour_, &QPushButton::clicked, this, [this] { ShowLast(kOneHour); });
    connect(all_, &QPushButton::clicked, this, &HistoryWindow::ShowAll);
    connect(utc_, &QCheckBox::toggled, this, &HistoryWindow::SetUtc);
    connect(export_, &QPushButton::clicked, this, &HistoryWindow::OnExport);
    connect(openRecord_, &QPushButton::clicked, this, &HistoryWindow::OnOpenRecord);
    connect(marks_, &QListWidget::itemClicked, this, &HistoryWindow::OnMarkChosen);
    // Activation covers the keyboard. Where one click both clicks and activates, the handler runs
    // twice with the same mark and asks for the same centre and cursor again.
    connect(marks_, &QListWidget::itemActivated, this, &HistoryWindow::OnMarkChosen);
    for (HistoryChartView* view : {levels, events}) {
        connect(view, &HistoryChartView::zoomRequested, this,
                [this, view](double factor, double x) {
                    // x is a position in the view that sent the signal, so that plot's own layer
                    // has to turn it into a time.
                    navigator_.Zoom(factor, charts_
                                                ->Layer(view == charts_->View(HistoryPlot::Levels)
                                                            ? HistoryPlot::Levels
                                                            : HistoryPlot::Events)
                                                ->TimeAt(x));
                    Redraw();
                });
        connect(view, &HistoryChartView::panRequested, this, [this](double share) {
            navigator_.Pan(share);
            Redraw();
        });
        connect(view, &HistoryChartView::hovered, this,
                [this, view](QPointF at, QPoint global) { OnHover(view, at, global); });
        // Releases the hold that OnHover takes while the pointer is over a plot.
        connect(view, &HistoryChartView::pointerLeft, this, [this] { navigator_.Hold(false); });
        connect(
            view, &HistoryChartView::cursorMoveRequested, this,
            [this](HistoryChartView::CursorMove move) { OnCursorMove(static_cast<int>(move)); });
    }
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    // Escape works whichever child has the focus. It goes through close() and so through
    // closeEvent, which also stops a record being read.
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, this, &QWidget::close);

    liveTimer_ = new QTimer(this);
    connect(liveTimer_, &QTimer::timeout, this, &HistoryWindow::OnLiveTick);
    liveTimer_->start(kLiveRefreshMs);

    {
        // Without the blocker, setChecked would emit toggled and run SetUtc, writing the stored
        // setting straight back. The charts are therefore told of the zone explicitly below.
        const QSignalBlocker quiet(utc_);
        utc_->setChecked(QSettings().value(QString::fromLatin1(kUtcKey), false).toBool());
    }
    charts_->SetUtc(utc_->isChecked());
    charts_->ApplyPalette(palette());
    // As large as is comfortable, but never past the screen (at scale 2 too).
    QSize size(1100, 680);
    if (const QScreen* shown = screen()) {
        // On an available area of 1000 by 600 the window becomes 900 by 540. The minimum size hint
        // is applied last, so it wins even where it is larger than that.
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
    // Until here recorded_ is empty and Shown() answers through live_, which refers to the same
    // object. Moving the pointer does not move the history, so that reference stays valid. The
    // pointer must not be null, as the delegated constructor call has already dereferenced it.
    recorded_ = std::move(recorded);
    liveTimer_->stop();
    setWindowTitle(QStringLiteral("Status History: %1").arg(name));
    // Replaces the "This session" text that ShowLast wrote in the delegated constructor, while
    // recorded_ was still empty.
    source_->setText(QStringLiteral("Record: %1").arg(name));
    // The delegated constructor drew the last five minutes by a clock fixed at 0, which says
    // nothing about a record's times.
    ShowAll();
}

HistoryWindow::~HistoryWindow() {
    // The reading thread shares ownership of this flag, so it can still look at it after the
    // window is gone.
    closing_->store(true);
}

// A record still being read stops; one opened after the window shows again
// has a flag of its own.
void HistoryWindow::closeEvent(QCloseEvent* event) {
    // Set the old flag first, then replace it. The running read keeps its own pointer to the old
    // one; in the other order it would go on, and the next read would start out cancelled.
    closing_->store(true);
    closing_ = std::make_shared<std::atomic<bool>>(false);
    QWidget::closeEvent(event);
}

void HistoryWindow::SetRecordOpener(RecordOpener opener) {
    opener_ = std::move(opener);
    // An empty opener hides the button, so a window offers to open records only once it has been
    // given the means.
    openRecord_->setVisible(static_cast<bool>(opener_));
}

const StatusHistory& HistoryWindow::Shown() const {
    // The drawing, readout, tip and export code reads the history through here, which lets it
    // serve a live session and a record alike.
    return recorded_ ? *recorded_ : live_;
}

void HistoryWindow::ShowSpan(HistoryTime from, HistoryTime to, bool follow) {
    navigator_.ShowSpan(from, to, follow);
    Redraw();
}

void HistoryWindow::ShowLast(HistoryTime span) {
    // A record's window keeps its "Record: ..." label whichever span is chosen.
    if (!recorded_) source_->setText(QStringLiteral("This session"));
    navigator_.ShowLast(span);
    Redraw();
}

void HistoryWindow::ShowAll() {
    navigator_.ShowAll();
    Redraw();
}

void HistoryWindow::OnLiveTick() {
    // Advance stands first so that it runs on every tick. The revision check catches entries added
    // while the span itself stays still.
    if (navigator_.Advance() || Shown().Revision() != drawnRevision_) Redraw();
}

// Changes of the span have to end here, since ShowCursor moves only the cursor and its readout.
// Storing the revision keeps the next tick from drawing the same data again.
void HistoryWindow::Redraw() {
    charts_->Draw(Shown(), navigator_.From(), navigator_.To());
    drawnRevision_ = Shown().Revision();
    RefreshMarks();
    ShowCursor();
}

void HistoryWindow::ShowCursor() {
    charts_->SetCursor(navigator_.Cursor());
    // With no cursor the readout keeps its text: the opening hint, or the last values read.
    if (const std::optional<HistoryTime> cursor = navigator_.Cursor()) {
        readout_->setText(ReadoutAt(*cursor));
    }
}

void HistoryWindow::RefreshMarks() {
    const auto& marks = Shown().Marks();
    // Skips the rebuild while the count and the first mark's time are unchanged, which keeps the
    // list's selection and scroll position. The count alone would miss an oldest mark leaving as a
    // new one arrives. The test for empty comes before item(0), which is null in an empty list.
    if (static_cast<std::size_t>(marks_->count()) == marks.size() &&
        (marks.empty() || marks_->item(0)->data(Qt::UserRole).toLongLong() == marks.front().time)) {
        return;
    }
    marks_->clear();
    for (const OperatorMark& mark : marks) {
        // Constructing the item with the list as its parent appends it and gives the list
        // ownership.
        auto* item = new QListWidgetItem(
            TimeText(mark.time) + QStringLiteral("  ") + QString::fromStdString(mark.text), marks_);
        // The plain time in milliseconds is kept beside the text, so choosing a mark does not
        // depend on the zone its text is written in.
        item->setData(Qt::UserRole, QVariant::fromValue<qlonglong>(mark.time));
    }
}

void HistoryWindow::OnMarkChosen(QListWidgetItem* item) {
    if (item == nullptr) return;
    const HistoryTime time = item->data(Qt::UserRole).toLongLong();
    navigator_.CentreOn(time);
    navigator_.PointAt(time);
    Redraw();
}

void HistoryWindow::OnCursorMove(int move) {
    // The move travels as an int; this undoes the cast made where the signal is connected.
    switch (static_cast<HistoryChartView::CursorMove>(move)) {
        case HistoryChartView::CursorMove::PreviousReport:
            navigator_.StepReports(-1);
            break;
        case HistoryChartView::CursorMove::NextReport:
            navigator_.StepReports(1);
            break;
        case HistoryChartView::CursorMove::PageBack:
            navigator_.StepPages(-1);
            break;
        case HistoryChartView::CursorMove::PageOn:
            navigator_.StepPages(1);
            break;
        case HistoryChartView::CursorMove::First:
            navigator_.CursorToFirst();
            break;
        case HistoryChartView::CursorMove::Last:
            navigator_.CursorToLast();
            break;
    }
    // Only a span that moved needs the history read again.
    if (charts_->Layer(HistoryPlot::Levels)->Content().from != navigator_.From() ||
        charts_->Layer(HistoryPlot::Levels)->Content().to != navigator_.To()) {
        Redraw();
    } else {
        ShowCursor();
    }
}

void HistoryWindow::OnHover(HistoryChartView* view, QPointF chartPosition, QPoint globalPosition) {
    const HistoryPlot plot =
        view == charts_->View(HistoryPlot::Levels) ? HistoryPlot::Levels : HistoryPlot::Events;
    const PlotLayer* layer = charts_->Layer(plot);
    // Outside the plot area, over the axes for instance, the hold, cursor and tip are left as they
    // are.
    if (!layer->Area().contains(chartPosition)) return;
    // A pointer resting on a plot keeps it still; it follows again once the pointer leaves.
    navigator_.Hold(true);
    navigator_.PointAt(layer->TimeAt(chartPosition.x()));
    ShowCursor();
    // TipAt fills this in even when it returns no text.
    QRect area;
    const QString tip = TipAt(view, chartPosition, area);
    if (tip.isEmpty()) {
        QToolTip::hideText();
    } else {
        // The tip stays while the pointer is on the mark's area.
        QToolTip::showText(globalPosition, tip, view, area);
    }
}

QString HistoryWindow::TipAt(HistoryChartView* view, QPointF chartPosition, QRect& area) const {
    const HistoryPlot plot =
        view == charts_->View(HistoryPlot::Levels) ? HistoryPlot::Levels : HistoryPlot::Events;
    const PlotLayer* layer = charts_->Layer(plot);
    // Goes from chart to scene to view coordinates, because the tip's area is given relative to
    // the view. The mapping yields a polygon, hence the bounding rectangle.
    const auto toView = [&](const QRectF& rect) {
        return view->mapFromScene(view->chart()->mapToScene(rect)).boundingRect();
    };
    QStringList lines;
    // A five-minute span over 1000 pixels gives 300 ms per pixel, so the 6 pixel reach becomes
    // 1800 ms. The lower bound of 1 avoids dividing by zero when the plot has no width.
    const double msPerPixel =
        static_cast<double>(navigator_.Span()) / std::max(1.0, layer->Area().width());
    const std::vector<PlotContent::Mark> near = layer->MarksNear(chartPosition.x(), kMarkPixels);
    for (const PlotContent::Mark& mark : near) {
        if (mark.kind == PlotContent::MarkKind::Operator) {
            lines << TimeText(mark.time) + QStringLiteral("  mark: ") + mark.label;
        }
    }
    // The foot is the lowest 24 pixels: with the bottom at 400, from y = 376 down. Commands are
    // listed only there, and only with a mark other than an operator's nearby.
    const bool atFoot = chartPosition.y() >= layer->Area().bottom() - 4 * kMarkPixels;
    if (atFoot && std::any_of(near.begin(), near.end(), [](const PlotContent::Mark& m) {
            return m.kind != PlotContent::MarkKind::Operator;
        })) {
        lines << CommandsNear(layer->TimeAt(chartPosition.x()),
                              static_cast<HistoryTime>(kMarkPixels * msPerPixel));
    }
    // The rectangle test picks the band under the pointer, and the spans at this x are then
    // filtered to it. The filter compares addresses, so SpansAt must point into this same bands
    // vector.
    for (std::size_t b = 0; b < layer->Content().bands.size(); ++b) {
        if (!layer->BandRect(b).contains(chartPosition)) continue;
        for (const auto& [band, span] : layer->SpansAt(chartPosition.x())) {
            if (band != &layer->Content().bands[b]) continue;
            lines << QStringLiteral("%1 %2 from %3 to %4 (%5 s)")
                         .arg(band->name)
                         .arg(span.value)
                         .arg(TimeText(span.start), TimeText(span.end))
                         .arg((span.end - span.start) / 1000.0, 0, 'f', 1);
        }
    }
    const double x = chartPosition.x();
    // A column 12 pixels wide over the full plot height, centred on the pointer; Qt drops the tip
    // once the pointer leaves it.
    area = toView(
        QRectF(x - kMarkPixels, layer->Area().top(), 2 * kMarkPixels, layer->Area().height()));
    return lines.join(QLatin1Char('\n'));
}

QString HistoryWindow::TimeText(HistoryTime time, const char* format) const {
    // Takes the zone from the charts, so the texts follow the same switch as the plots.
    const QTimeZone zone = charts_->Utc() ? QTimeZone::utc() : QTimeZone::systemTimeZone();
    return QDateTime::fromMSecsSinceEpoch(time, zone).toString(QString::fromLatin1(format));
}

QString HistoryWindow::ReadoutAt(HistoryTime time) const {
    const StatusHistory& history = Shown();
    QStringList parts;
    // The zone is named by its offset at this moment, so times on either side of a daylight saving
    // change can carry different names.
    parts << TimeText(time, "yyyy-MM-dd HH:mm:ss") + QStringLiteral(" ") +
                 QString::fromStdString(ZoneName(charts_->ZoneOffset(time)));
    const auto& samples = history.Samples();
    const TimedReport* sample = history.SampleAt(time);
    const TimedReport* next = nullptr;
    // Finds the first report later than the time, which needs the samples in ascending order. With
    // reports at 1000, 2000 and 3000 and a time of 2500, it finds 3000; the current report is 2000
    // and the one before it 1000.
    const auto after = std::partition_point(
        samples.begin(), samples.end(), [time](const TimedReport& s) { return s.time <= time; });
    if (after != samples.end()) next = &*after;
    if (sample == nullptr) {
        parts << QStringLiteral("no status report yet");
    } else if ((next != nullptr && history.GapBetween(*sample, *next) &&
                time - sample->time > StatusHistory::kReportGap) ||
               (next == nullptr && time - sample->time > StatusHistory::kReportGap)) {
        // Past the allowed gap the last values no longer describe this moment, so only their age
        // is told. This holds inside a gap between reports and after the latest one.
        parts << QStringLiteral("no report since %1").arg(TimeText(sample->time));
    } else {
        // Needs two reports at or before the time; with fewer there is no earlier one to step back
        // to.
        const TimedReport* before = after - samples.begin() >= 2 ? &*std::prev(after, 2) : nullptr;
        // Reports on both sides of a gap are not to be compared, so the row readers must accept a
        // null earlier report.
        if (before != nullptr && history.GapBetween(*before, *sample)) before = nullptr;
        for (const SeriesRow& row : SeriesRows()) {
            const std::optional<double> value = row.read(before, *sample);
            // A row without a value shows a dash instead of vanishing, so the other rows keep
            // their order in the text.
            parts << (value ? ValueText(row, *value)
                            : QString::fromUtf8(row.name) + QStringLiteral(" -"));
        }
        parts << QStringLiteral("(report of %1)").arg(TimeText(sample->time));
    }
    const LinkEvent* link = history.LinkEventAt(time);
    parts << QStringLiteral("link: %1")
                 .arg(link != nullptr ? QString::fromLatin1(LinkEventText(link->kind))
                                      : QStringLiteral("not yet connected"));
    if (const SentCommand* command = history.CommandNearest(time)) {
        parts << QStringLiteral("nearest command %1 %2%3")
                     .arg(TimeText(command->time),
                          QString::fromStdString(CommandPhrase(Describe(command->frame))),
                          command->resend ? QStringLiteral(" (re-sent)") : QString());
    }
    return parts.join(QStringLiteral("  "));
}

QString HistoryWindow::CommandsNear(HistoryTime time, HistoryTime tolerance) const {
    const auto& sent = Shown().Commands();
    // Both ends count: for time 10000 and tolerance 1800 the commands from 8200 to 11800 are
    // taken. The binary search needs the commands sorted by time.
    auto it = std::partition_point(sent.begin(), sent.end(),
                                   [&](const SentCommand& c) { return c.time < time - tolerance; });
    QStringList lines;
    int more = 0;
    for (; it != sent.end() && it->time <= time + tolerance; ++it) {
        // Goes on past the limit instead of stopping, so that the closing line can give the exact
        // number left out.
        if (lines.size() == kTooltipLines) {
            ++more;
            continue;
        }
        lines << TimeText(it->time, "HH:mm:ss.zzz") + QStringLiteral("  ") +
                     QString::fromStdString(CommandPhrase(Describe(it->frame))) +
                     (it->resend ? QStringLiteral("  (re-sent)") : QString());
    }
    if (more > 0) lines << QStringLiteral("and %1 more").arg(more);
    return lines.join(QLatin1Char('\n'));
}

void HistoryWindow::SetUtc(bool utc) {
    QSettings().setValue(QString::fromLatin1(kUtcKey), utc);
    // The charts must have the new zone before the marks and readout are written, as TimeText asks
    // them for it.
    charts_->SetUtc(utc);
    marks_->clear();  // their times are written in the zone
    // The emptied list differs in count from the marks, which gets past the early return and
    // writes every entry anew.
    RefreshMarks();
    ShowCursor();
}

void HistoryWindow::OnOpenRecord() {
    if (!opener_) return;
    const QString path =
        ChooseFile({this, FileDialogRequest::Purpose::Open, QStringLiteral("Open Record"),
                    QDir::homePath(),
                    QStringLiteral("Session records (*.pcapng *.pcap);;All files (*)")})
            .path;
    // An empty path means that no file was chosen.
    if (path.isEmpty()) return;
    // A capture may be large: it is read off the window's thread, one at a
    // time. A window closed meanwhile takes its watcher along and tells the
    // reading to stop.
    struct Read {
        RecordReading answer;
        // Held by shared pointer so that copying the result out of the future does not copy the
        // history.
        std::shared_ptr<StatusHistory> history;
    };
    // Stays disabled until the finished handler runs, which is what limits a window to one reading
    // at a time.
    openRecord_->setEnabled(false);
    auto* reading = new QFutureWatcher<Read>(this);
    // Connected before setFuture, so that even a very quick reading cannot finish unnoticed. The
    // handler keeps the flag as it was at the start, since closeEvent may replace the member
    // meanwhile.
    connect(reading, &QFutureWatcherBase::finished, this,
            [this, reading, path, cancelled = closing_] {
                // Deletion is deferred because this code runs inside the watcher's own signal.
                reading->deleteLater();
                // Comes before the early returns, so a cancelled or failed reading also gives the
                // button back.
                openRecord_->setEnabled(true);
                const Read read = reading->result();
                // A reading cut short by the window's closing shows nothing.
                if (cancelled->load()) return;
                if (!read.answer.problem.isEmpty()) {
                    ShowMessageBox({this, QMessageBox::Warning, QString(), read.answer.problem});
                    return;
                }
                // The new window gets this window's parent, not this window, so closing or
                // destroying this one does not take it along. The history is moved out of the
                // result, which is not read again.
                auto* window =
                    new HistoryWindow(std::make_unique<StatusHistory>(std::move(*read.history)),
                                      QFileInfo(path).fileName(), parentWidget());
                // Nothing else keeps a pointer to this window, so closing it has to free it and
                // the history it owns.
                window->setAttribute(Qt::WA_DeleteOnClose);
                window->SetRecordOpener(opener_);
                window->move(pos() + kRecordWindowOffset);
                window->show();
                window->raise();
                window->activateWindow();
                // What a cut file held is shown, and said to be all of it.
                if (!read.answer.cutShort.isEmpty()) {
                    ShowNotice({window, QMessageBox::Warning, QString(),
                                QStringLiteral("%1 is cut short: %2. The history shows what "
                                               "was read.")
                                    .arg(QFileInfo(path).fileName(), read.answer.cutShort)});
                }
            });
    // The task captures copies and not the window, which may be destroyed while it runs. The
    // opener is called on a pool thread, so it must not touch widgets; it fills a history that no
    // other thread sees until the task is done.
    reading->setFuture(QtConcurrent::run([opener = opener_, path, closing = closing_] {
        Read read{RecordReading{}, std::make_shared<StatusHistory>()};
        read.answer = opener(path, *read.history, *closing);
        return read;
    }));
}

void HistoryWindow::OnExport() {
    // Exports exactly the span now on screen, from the record or the live session, whichever is
    // shown.
    ExportSpan(*this, Shown(), navigator_.From(), navigator_.To(),
               {charts_->View(HistoryPlot::Levels), charts_->View(HistoryPlot::Events)});
}

void HistoryWindow::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange) charts_->ApplyPalette(palette());
    if (event->type() == QEvent::FontChange) {
        // Both sizes were fixed from the old font's metrics and would otherwise cut off larger
        // text.
        readout_->setFixedHeight(3 * readout_->fontMetrics().lineSpacing() + 4);
        marks_->setMaximumWidth(18 * marks_->fontMetrics().averageCharWidth());
    }
    QWidget::changeEvent(event);
}

}  // namespace tidewell
