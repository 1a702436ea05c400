// SPDX-License-Identifier: GPL-3.0-or-later
// The Status History window over a history made here: the span buttons, zoom
// and pan by wheel and drag, the readout under the pointer, the commands'
// tooltips, the palette, and text that fits (the suite also runs at scale 2).
#include "console/history/history_window.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QtCharts/QChart>
#include <QtCharts/QLineSeries>
#include <QtCharts/QScatterSeries>
#include <QtTest>

#include "console/history/history_chart_view.h"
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
        StatusSample s;
        s.time = kStart + i * kPollMs;
        s.power = 24 + static_cast<std::int32_t>(i % 3) - 1;
        s.ambient = 18;
        s.bottle = 12;
        s.activity = static_cast<std::uint32_t>(1000 + i * 22);
        s.error = (i > count - 120 && i < count - 30) ? 7 : 0;
        history.AddStatus(s);
        if (i == count / 2) history.ObserveLink(s.time, false);
        if (i == count / 2 + 5) history.ObserveLink(s.time, true);
    }
    history.AddCommand(kStart + (count - 10) * kPollMs,
                       BuildRangeCommand(kLowFrequencySidescan, "200"));
}

class HistoryWindowTest : public QObject {
    Q_OBJECT
  private:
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

  private slots:
    void init() {
        history = StatusHistory();
        Fill(history, 2.0);
        now = *history.LastTime() + 1000;
        window = std::make_unique<HistoryWindow>(history, [this] { return now; });
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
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

    void readoutShowsTheValuesUnderThePointer() {
        HistoryChartView* plot = Plot("eventsPlot");
        QTest::mouseMove(plot->viewport(), PlotMiddle(plot));
        auto* readout = window->findChild<QLabel*>(QStringLiteral("readout"));
        QTRY_VERIFY_WITH_TIMEOUT(readout->text().contains(QStringLiteral("Supply")), 5000);
        QVERIFY(readout->text().contains(QStringLiteral("Ambient 18 °C")));
        QVERIFY(readout->text().contains(QStringLiteral("Activity 10.0/s")));
        QVERIFY(readout->text().contains(QStringLiteral("Error 7")));
    }

    void marksCarryTheirValuesAndTheDecodedCommand() {
        const HistoryTime sent = history.Commands().back().time;
        QVERIFY(
            window->CommandsNear(sent, 10).endsWith(QStringLiteral("LF sidescan range 200000")));
        QCOMPARE(window->CommandsNear(sent - 60'000, 10), QString());

        bool errorMarked = false;
        bool errorLabelled = false;
        for (QGraphicsItem* item : Plot("eventsPlot")->scene()->items()) {
            if (auto* text = dynamic_cast<QGraphicsSimpleTextItem*>(item)) {
                errorLabelled |= text->text() == QStringLiteral("error 7");
            }
        }
        for (QScatterSeries* marks : Plot("eventsPlot")->chart()->findChildren<QScatterSeries*>()) {
            if (marks->name() == QStringLiteral("Error word")) errorMarked = marks->count() == 1;
        }
        QVERIFY(errorMarked);  // one run of the same value, one mark
        QVERIFY(errorLabelled);
    }

    // However long the history, a plot holds about two points per pixel.
    void aLongHistoryIsDecimatedToThePlotsWidth() {
        QTest::mouseClick(Button(QStringLiteral("All")), Qt::LeftButton);
        const QChart* chart = Plot("levelsPlot")->chart();
        for (QLineSeries* line : chart->findChildren<QLineSeries*>()) {
            if (line->name() != QStringLiteral("Supply (V)")) continue;
            QVERIFY(line->count() > 0);
            QVERIFY2(line->count() <= 2 * chart->plotArea().width() + 4,
                     qPrintable(QString::number(line->count())));
        }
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
