// SPDX-License-Identifier: GPL-3.0-or-later
// The Status History window over a history made here: the span buttons, zoom
// and pan by wheel and drag, the time cursor and its readout under real keys,
// lines broken at gaps, both plots on one x at every size, tooltips that stay,
// a live span that holds still under a resting pointer, the legend, marks,
// the UTC switch, Escape, "Open Record..." cancelled with its window, and text
// that fits (the suite also runs at scale 2).
#include "console/history/history_window.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QGraphicsTextItem>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QToolTip>
#include <QtCharts/QCategoryAxis>
#include <QtCharts/QChart>
#include <QtTest>

#include "console/history/history_chart_view.h"
#include "console/history/history_charts.h"
#include "console/prompts/file_dialog.h"
#include "console/prompts/message_box.h"
#include "protocol/command_builders.h"

namespace tidewell::test {
namespace {

constexpr HistoryTime kStart = 1'700'000'000'000;
constexpr HistoryTime kPollMs = 2200;

// Reports every 2.2 s for `hours`, a link drop in the middle, an error word for
// a minute and a range command near the end.
void Fill(StatusHistory& history, double hours) {
    const auto count = static_cast<std::int64_t>(hours * 3600 * 1000 / kPollMs);
    history.ObserveLink(kStart, true);
    for (std::int64_t i = 0; i < count; ++i) {
        TimedReport s;
        s.time = kStart + i * kPollMs;
        s.report.powerV = 24 + static_cast<std::int32_t>(i % 3) - 1;
        s.report.ambientC = 18;
        s.report.bottleC = 12;
        s.report.activity = static_cast<std::uint32_t>(1000 + i * 22);
        s.report.error = (i > count - 120 && i < count - 30) ? 7 : 0;
        history.AddStatus(s);
        if (i == count / 2) history.ObserveLink(s.time, false);
        if (i == count / 2 + 5) history.ObserveLink(s.time, true);
    }
    history.AddCommand(kStart + (count - 10) * kPollMs,
                       BuildRangeCommand(kLowFrequencySidescan, "200"));
}

// Ten reports (supply 20..29 V, bottle 5..14 °C, 10 counts/s, error 2 on
// reports 3 to 5, overflow 1250 on report 7), a range command after report 5,
// the link lost after report 9 for 8 s, then three reports (supply 30..32 V).
void FillKnown(StatusHistory& history) {
    history.AddLinkEvent(kStart - 500, LinkEventKind::Connected);
    const auto report = [&](HistoryTime at, int i) {
        TimedReport s;
        s.time = at;
        s.report.powerV = 20 + i;
        s.report.ambientC = 10;
        s.report.bottleC = 5 + i;
        s.report.activity = static_cast<std::uint32_t>(22 * i);
        s.report.error = i >= 3 && i <= 5 ? 2 : 0;
        s.report.overflow = i == 7 ? 1250 : 0;
        history.AddStatus(s);
    };
    for (int i = 0; i < 10; ++i) report(kStart + i * kPollMs, i);
    history.AddCommand(kStart + 5 * kPollMs + 100, BuildRangeCommand(kLowFrequencySidescan, "200"));
    history.AddLinkEvent(kStart + 9 * kPollMs + 1000, LinkEventKind::WatchdogDrop);
    history.AddLinkEvent(kStart + 9 * kPollMs + 9000, LinkEventKind::Connected);
    for (int i = 10; i < 13; ++i) report(kStart + 9 * kPollMs + 10000 + (i - 10) * kPollMs, i);
}

class HistoryWindowTest : public QObject {
    Q_OBJECT
  private:
    QTemporaryDir settingsFolder;
    StatusHistory history;
    HistoryTime now = 0;
    std::unique_ptr<HistoryWindow> window;

    HistoryChartView* Plot(const char* name) {
        return window->findChild<HistoryChartView*>(QString::fromLatin1(name));
    }
    QPushButton* Button(const QString& text) {
        for (QPushButton* b : window->findChildren<QPushButton*>()) {
            if (b->text() == text) return b;
        }
        return nullptr;
    }
    QPoint PlotMiddle(HistoryChartView* view) {
        return view->mapFromScene(view->chart()->mapToScene(view->chart()->plotArea().center()));
    }
    // Where `time` is drawn in a plot, in the view's coordinates.
    QPoint PointOf(HistoryChartView* view, HistoryTime time, double heightShare) {
        const PlotLayer* layer = window->Charts().Layer(
            view == Plot("levelsPlot") ? HistoryPlot::Levels : HistoryPlot::Events);
        const QRectF area = layer->Area();
        const QPointF at(layer->XOf(time), area.top() + heightShare * area.height());
        return view->mapFromScene(view->chart()->mapToScene(at));
    }
    // The pointer moved onto `at` of a plot. Sent to the plot itself: at scale 2
    // the window is larger than the offscreen screen, whose edge drops moves.
    void Hover(HistoryChartView* view, QPoint at) {
        QMouseEvent move(QEvent::MouseMove, at, view->viewport()->mapToGlobal(at), Qt::NoButton,
                         Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(view->viewport(), &move);
    }
    QString Readout() { return window->findChild<QLabel*>(QStringLiteral("readout"))->text(); }
    // A plot's area, left and right, in the window's coordinates.
    std::pair<double, double> Edges(HistoryChartView* view) {
        const QRectF area = view->chart()->plotArea();
        const QPoint viewLeft = view->mapFromScene(view->chart()->mapToScene(area.topLeft()));
        const double x = view->viewport()->mapTo(window.get(), viewLeft).x();
        return {x, x + area.width()};
    }
    void Reopen(std::function<void(StatusHistory&)> fill) {
        window.reset();
        history = StatusHistory();
        fill(history);
        now = *history.LastTime() + 1000;
        window = std::make_unique<HistoryWindow>(history, [this] { return now; });
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }

  private slots:
    void initTestCase() {
        // The UTC switch is remembered: in a settings file of this run's own,
        // apart from the same test run at scale 2 beside it.
        QVERIFY(settingsFolder.isValid());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsFolder.path());
        QCoreApplication::setOrganizationName(QStringLiteral("tidewell-tests"));
        QCoreApplication::setApplicationName(QStringLiteral("history_window_test"));
    }
    void init() {
        Reopen([](StatusHistory& h) { Fill(h, 2.0); });
    }
    void cleanup() { window.reset(); }

    void spanButtonsFollowThePresent() {
        QCOMPARE(window->To(), now);
        QCOMPARE(window->To() - window->From(), HistoryWindow::kFiveMinutes);
        QTest::mouseClick(Button(QStringLiteral("1 h")), Qt::LeftButton);
        QCOMPARE(window->To() - window->From(), HistoryWindow::kOneHour);
        QTest::mouseClick(Button(QStringLiteral("All")), Qt::LeftButton);
        QCOMPARE(window->From(), kStart);
        QVERIFY(window->Following());

        // While following, the present moves the span on by itself.
        QTest::mouseClick(Button(QStringLiteral("5 min")), Qt::LeftButton);
        now += 60'000;
        QTRY_COMPARE_WITH_TIMEOUT(window->To(), now, 5000);
        QCOMPARE(window->To() - window->From(), HistoryWindow::kFiveMinutes);
    }

    void wheelZoomsAndDragPans() {
        HistoryChartView* plot = Plot("levelsPlot");
        const QPoint middle = PlotMiddle(plot);
        const HistoryTime before = window->To() - window->From();
        QWheelEvent wheel(middle, plot->mapToGlobal(middle), QPoint(), QPoint(0, 120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(plot->viewport(), &wheel);
        QVERIFY(window->To() - window->From() < before);

        const HistoryTime endBefore = window->To();
        QTest::mousePress(plot->viewport(), Qt::LeftButton, {}, middle);
        QTest::mouseMove(plot->viewport(), middle + QPoint(80, 0));
        QTest::mouseRelease(plot->viewport(), Qt::LeftButton, {}, middle + QPoint(80, 0));
        QVERIFY(window->To() < endBefore);  // dragged to the right: earlier times
        QVERIFY(!window->Following());
    }

    // The cursor under real keys over a known history, and what the readout
    // says at each place it stops.
    void theReadoutAtEachCursorPosition() {
        Reopen(FillKnown);
        HistoryChartView* plot = Plot("eventsPlot");
        plot->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(plot->hasFocus());
        const struct {
            Qt::Key key;
            int presses;
            QStringList expected;
        } steps[] = {
            {Qt::Key_Home,
             1,
             {"Supply 20 V", "Bottle 5 °C", "Activity -", "Error 0", "link: connected"}},
            {Qt::Key_Right,
             3,
             {"Supply 23 V", "Ambient 10 °C", "Activity 10.0 counts/s", "Error 2", "Overflow 0"}},
            {Qt::Key_Right, 2, {"Supply 25 V", "nearest command", "LF sidescan range 200000"}},
            {Qt::Key_Right, 2, {"Supply 27 V", "Overflow 1250", "Error 0"}},
            {Qt::Key_End, 1, {"Supply 32 V", "Bottle 17 °C", "link: connected"}},
            // The first report after the gap has no rate: the one before is not in its run.
            {Qt::Key_Left, 2, {"Supply 30 V", "Activity -"}},
            {Qt::Key_Left, 1, {"Supply 29 V", "Activity 10.0 counts/s"}},
        };
        for (const auto& step : steps) {
            for (int i = 0; i < step.presses; ++i) QTest::keyClick(plot, step.key);
            for (const QString& text : step.expected) {
                QVERIFY2(Readout().contains(text), qPrintable(Readout() + " / " + text));
            }
        }
        // In the gap: no values, and the link as it stood.
        Hover(plot, PointOf(plot, kStart + 9 * kPollMs + 5000, 0.5));
        QTRY_VERIFY2(Readout().contains(QStringLiteral("no report since")), qPrintable(Readout()));
        QVERIFY2(Readout().contains(QStringLiteral("link: dropped: nothing received")),
                 qPrintable(Readout()));
        // The line of each level breaks at the gap.
        for (const PlotContent::Line& line :
             window->Charts().Layer(HistoryPlot::Levels)->Content().lines) {
            QCOMPARE(line.runs.size(), std::size_t{2});
        }
    }

    void bothPlotsShareTheirEdgesAtEverySize() {
        const QSize sizes[] = {{720, 480}, {960, 640}, {1500, 900}};
        for (const bool largeFont : {false, true}) {
            if (largeFont) {
                QFont font = window->font();
                font.setPointSizeF(font.pointSizeF() * 1.6);
                window->setFont(font);
            }
            for (const QSize& size : sizes) {
                window->resize(size);
                // Within a pixel: the layout places edges in whole pixels.
                QTRY_VERIFY_WITH_TIMEOUT(std::abs(Edges(Plot("levelsPlot")).first -
                                                  Edges(Plot("eventsPlot")).first) < 1 &&
                                             std::abs(Edges(Plot("levelsPlot")).second -
                                                      Edges(Plot("eventsPlot")).second) < 1,
                                         3000);
                // The plots grow with the window.
                QTRY_VERIFY(Edges(Plot("levelsPlot")).second - Edges(Plot("levelsPlot")).first >
                            size.width() / 3);
            }
        }
    }

    // A tooltip stays while the pointer is on its mark, through the live beat,
    // and the live span holds still under it until the pointer leaves.
    void aRestingPointerKeepsItsTooltipAndItsSpan() {
        HistoryChartView* plot = Plot("eventsPlot");
        const HistoryTime sent = history.Commands().back().time;
        const QPoint mark = PointOf(plot, sent, 1.0) - QPoint(0, 7);
        Hover(plot, mark);
        // (The offscreen platform never maps the tip: its text says it is up.)
        QTRY_VERIFY(QToolTip::text().contains(QStringLiteral("LF sidescan range 200000")));
        const HistoryTime end = window->To();
        now += 30'000;
        QTest::qWait(2500);  // two live beats
        QCOMPARE(window->To(), end);
        QTest::mouseMove(Button(QStringLiteral("All")));
        QTest::mouseMove(plot->viewport(), QPoint(2, 2));  // on the view, off the plot
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(plot, &leave);
        QTRY_COMPARE_WITH_TIMEOUT(window->To(), now, 5000);
    }

    void theLegendShowsAndHidesASeries() {
        HistoryChartView* plot = Plot("levelsPlot");
        QGraphicsTextItem* label = nullptr;
        for (QGraphicsItem* item : plot->scene()->items()) {
            auto* text = dynamic_cast<QGraphicsTextItem*>(item);
            // The legend's, above the plot, not the axis title of the same words.
            if (text != nullptr && text->toPlainText() == QStringLiteral("Supply (V)") &&
                text->sceneBoundingRect().bottom() < plot->chart()->plotArea().top()) {
                label = text;
            }
        }
        QVERIFY(label != nullptr);
        const QPoint at = plot->mapFromScene(label->sceneBoundingRect().center());
        QVERIFY(window->Charts().Shown(StatusSeries::Power));
        QTest::mouseClick(plot->viewport(), Qt::LeftButton, {}, at);
        QTRY_VERIFY(!window->Charts().Shown(StatusSeries::Power));
        QTest::mouseClick(plot->viewport(), Qt::LeftButton, {}, at);
        QTRY_VERIFY(window->Charts().Shown(StatusSeries::Power));
    }

    void choosingAMarkCentresTheViewOnIt() {
        const HistoryTime early = kStart + 20 * 60'000;
        history.AddMark(early, "line 12 start");
        window->Redraw();
        auto* marks = window->findChild<QListWidget*>(QStringLiteral("marks"));
        QCOMPARE(marks->count(), 1);
        QVERIFY(marks->item(0)->text().endsWith(QStringLiteral("line 12 start")));
        QTest::mouseClick(marks->viewport(), Qt::LeftButton, {},
                          marks->visualItemRect(marks->item(0)).center());
        QCOMPARE(window->From() + (window->To() - window->From()) / 2, early);
        QVERIFY(!window->Following());
    }

    void theTimeZoneIsNamedAndTheSwitchRemembered() {
        auto* utc = window->findChild<QCheckBox*>(QStringLiteral("utc"));
        QTest::mouseClick(utc, Qt::LeftButton);
        QVERIFY(utc->isChecked());
        QCOMPARE(QSettings().value(QStringLiteral("history/utc")).toBool(), true);
        auto* axis = qobject_cast<QCategoryAxis*>(
            Plot("eventsPlot")->chart()->axes(Qt::Horizontal).constFirst());
        QCOMPARE(axis->titleText(), QStringLiteral("Time (UTC)"));
        // Ticks at round times: in a 5-minute span, on whole half-minutes at least.
        QVERIFY(axis->categoriesLabels().size() >= 3);
        for (const QString& label : axis->categoriesLabels()) {
            const auto tick = static_cast<qint64>(axis->endValue(label));
            QVERIFY2(tick % 30'000 == 0, qPrintable(label));
        }
        window.reset();
        window = std::make_unique<HistoryWindow>(history, [this] { return now; });
        QVERIFY(window->findChild<QCheckBox*>(QStringLiteral("utc"))->isChecked());
        QTest::mouseClick(window->findChild<QCheckBox*>(QStringLiteral("utc")), Qt::LeftButton);
    }

    void escapeClosesTheWindow() {
        window->activateWindow();
        QTRY_VERIFY(window->isActiveWindow());
        QTest::keyClick(window.get(), Qt::Key_Escape);
        QTRY_VERIFY(!window->isVisible());
    }

    // A record still being read when its window closes is told to stop.
    void openRecordStopsWhenItsWindowCloses() {
        std::atomic<bool> started = false;
        auto stopped = std::make_shared<std::atomic<bool>>(false);
        window->SetRecordOpener([&started, stopped](const QString&, StatusHistory&,
                                                    const std::atomic<bool>& cancelled) {
            started = true;
            for (int i = 0; i < 1000 && !cancelled; ++i) QThread::msleep(10);
            *stopped = cancelled.load();
            return RecordReading{};
        });
        SetFileDialogHandler([](const FileDialogRequest&) {
            return FileDialogAnswer{QStringLiteral("/nonexistent/slow.pcapng"), false};
        });
        QTest::mouseClick(window->findChild<QPushButton*>(QStringLiteral("openRecord")),
                          Qt::LeftButton);
        QTRY_VERIFY(started.load());
        window->close();
        QTRY_VERIFY_WITH_TIMEOUT(stopped->load(), 5000);
        SetFileDialogHandler({});
    }

    // A record's window opens beside the one it came from, not over it.
    void aRecordsWindowOpensOffset() {
        window->SetRecordOpener([](const QString&, StatusHistory& into, const std::atomic<bool>&) {
            FillKnown(into);
            return RecordReading{};
        });
        SetFileDialogHandler([](const FileDialogRequest&) {
            return FileDialogAnswer{QStringLiteral("/records/known.pcapng"), false};
        });
        QWidget parent;
        window->setParent(&parent, Qt::Window);
        window->move(100, 100);
        QTest::mouseClick(window->findChild<QPushButton*>(QStringLiteral("openRecord")),
                          Qt::LeftButton);
        HistoryWindow* opened = nullptr;
        QTRY_VERIFY(
            (opened = parent.findChild<HistoryWindow*>(QString(), Qt::FindDirectChildrenOnly),
             parent.findChildren<HistoryWindow*>(Qt::FindDirectChildrenOnly).size() == 2));
        for (HistoryWindow* w : parent.findChildren<HistoryWindow*>(Qt::FindDirectChildrenOnly)) {
            if (w != window.get()) opened = w;
        }
        QCOMPARE(opened->pos(), window->pos() + QPoint(40, 40));
        QCOMPARE(opened->ShownHistory().Commands().size(), std::size_t{1});
        SetFileDialogHandler({});
        window.release();  // the parent deletes both
    }

    // A record cut short opens with what it held, and the operator is told so.
    void aCutRecordOpensAndSaysWhereItEnds() {
        std::vector<MessageBoxRequest> boxes;
        SetMessageBoxHandler([&boxes](const MessageBoxRequest& box) { boxes.push_back(box); });
        window->SetRecordOpener([](const QString&, StatusHistory& into, const std::atomic<bool>&) {
            FillKnown(into);
            return RecordReading{QString(), QStringLiteral("the file ends inside a block")};
        });
        SetFileDialogHandler([](const FileDialogRequest&) {
            return FileDialogAnswer{QStringLiteral("/records/cut.pcapng"), false};
        });
        QTest::mouseClick(window->findChild<QPushButton*>(QStringLiteral("openRecord")),
                          Qt::LeftButton);
        QTRY_COMPARE(boxes.size(), std::size_t{1});
        QCOMPARE(boxes.front().text, QStringLiteral("cut.pcapng is cut short: the file ends inside "
                                                    "a block. The history shows what was read."));
        auto* opened = qobject_cast<HistoryWindow*>(boxes.front().parent);
        QVERIFY(opened != nullptr && opened != window.get());
        QCOMPARE(opened->ShownHistory().Commands().size(), std::size_t{1});
        delete opened;
        SetFileDialogHandler({});
        SetMessageBoxHandler({});
    }

    void followsAPaletteChange() {
        QPalette dark = window->palette();
        dark.setColor(QPalette::Window, QColor(30, 30, 30));
        dark.setColor(QPalette::Base, QColor(20, 20, 20));
        dark.setColor(QPalette::WindowText, QColor(230, 230, 230));
        window->setPalette(dark);
        QCOMPARE(Plot("levelsPlot")->chart()->backgroundBrush().color(), QColor(20, 20, 20));
        QCOMPARE(Plot("eventsPlot")->chart()->titleBrush().color(), QColor(230, 230, 230));
    }

    // However long the history, a plot holds about two points per pixel.
    void aLongHistoryIsDecimatedToThePlotsWidth() {
        QTest::mouseClick(Button(QStringLiteral("All")), Qt::LeftButton);
        const PlotLayer* layer = window->Charts().Layer(HistoryPlot::Levels);
        std::size_t points = 0;
        for (const auto& run : layer->Content().lines.front().runs) points += run.size();
        QVERIFY(points > 0);
        QVERIFY2(points <= 2 * layer->Area().width() + 8, qPrintable(QString::number(points)));
    }

    void everyControlIsNamedAndNoTextIsCut() {
        for (QWidget* w : window->findChildren<QWidget*>()) {
            if (!w->isVisible()) continue;
            if (qobject_cast<QAbstractButton*>(w) || qobject_cast<HistoryChartView*>(w)) {
                QVERIFY2(!w->accessibleName().isEmpty(), qPrintable(w->objectName()));
            }
            if (qobject_cast<QAbstractButton*>(w) || qobject_cast<QLabel*>(w)) {
                QVERIFY2(w->width() >= w->minimumSizeHint().width() &&
                             w->height() >= w->minimumSizeHint().height(),
                         qPrintable(w->accessibleName()));
            }
        }
        const QFontMetrics metrics(window->font());
        QPushButton* open = Button(QStringLiteral("1 h"));
        QVERIFY(open->width() >= metrics.horizontalAdvance(open->text()));
    }
};

}  // namespace
}  // namespace tidewell::test

QTEST_MAIN(tidewell::test::HistoryWindowTest)
#include "history_window_test.moc"
