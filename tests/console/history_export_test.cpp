// SPDX-License-Identifier: GPL-3.0-or-later
// "Export..." on a record's history: the CSV tables are the ones
// tidewell-decode --csv writes from the same record, byte for byte, and pandas
// reads both with its defaults; the picture is the plots as they look, as PNG
// and as SVG.
#include <QImage>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>
#include <chrono>
#include <optional>

#include "console/history/history_chart_view.h"
#include "console/history/history_charts.h"
#include "console/history/history_window.h"
#include "console/history/record_history.h"
#include "console/prompts/file_dialog.h"
#include "protocol/command_builders.h"
#include "protocol/status_report.h"
#include "record/session_notes.h"
#include "record/session_recorder.h"
#include "support/child_process.h"

namespace tidewell::test {
namespace {

// Runs one made-up record through the history window's export and checks the files that come out.
// WriteRecord lays down a session with known values, initTestCase loads it into a window, and both
// tests press that window's export button through Export, which answers the file dialog with a
// chosen path. The tables are then compared with the decoder's output and read by pandas, and the
// pictures are checked for size and content. The expected numbers follow from the loop in
// WriteRecord, so a change there means changing them too.
constexpr std::int64_t kStartUs = 1'765'843'200'123'456;  // with a part below the millisecond
constexpr std::int64_t kPollUs = 2'200'000;

// A session of 40 reports with a drop and its re-send, commands (one whose
// text holds commas and quotes) and notes of the link.
void WriteRecord(const QString& path) {
    record::SessionRecorder recorder;
    QVERIFY(recorder.Start(path.toStdString(), true).empty());
    recorder.NoteEvent(kStartUs, record::LinkChangeNote(record::LinkChange::Up));
    for (int i = 0; i < 40; ++i) {
        // Adds an uneven offset below one millisecond, so the times are not exact multiples of the
        // period: 37 µs at i = 1, 999 at 27, 36 at 28.
        const std::int64_t at = kStartUs + i * kPollUs + (i * 37) % 1000;
        if (i == 20) {
            recorder.NoteEvent(at, record::LinkChangeNote(record::LinkChange::ReconnectRequested));
            recorder.NoteEvent(at + 10, record::LinkChangeNote(record::LinkChange::Silent));
            recorder.NoteEvent(at + 9'000'000, record::LinkChangeNote(record::LinkChange::Up));
            for (int r = 0; r < 5; ++r) {
                recorder.RecordFrame(record::Direction::ToTopside, at + 9'000'100 + r,
                                     BuildRangeCommand(kHighFrequencySidescan, "100"));
            }
            // Round 20 records no status request or report, which leaves 39 reports from 40
            // rounds.
            continue;
        }
        recorder.RecordFrame(record::Direction::ToTopside, at, BuildStatusRequest());
        StatusReport report;
        // Cycles through 22, 23, 24, 25. Forty rounds would add up to 940; round 20, worth 22, is
        // left out, giving the 918 expected from pandas below.
        report.powerV = 22 + i % 4;
        report.ambientC = -3;
        report.bottleC = 15;
        report.activity = static_cast<std::uint32_t>(i * 23);
        // Rounds 5 to 8 carry the error, so it both appears and clears within the session.
        report.error = i >= 5 && i < 9 ? 4 : 0;
        report.overflow = i == 30 ? 1250 : 0;
        recorder.RecordFrame(record::Direction::FromTopside, at + 2000,
                             BuildStatusReport(report, kReportWordsEnd));
        if (i == 10) {
            recorder.RecordFrame(record::Direction::ToTopside, at + 3000,
                                 BuildPingCommand(kLowFrequencySidescan, true));
        }
        if (i == 15)
            recorder.NoteEvent(at + 500, std::string(record::kMarkNotePrefix) + "line 12, start");
        if (i == 12) {
            // The commas and quotes in this text make the events table escape them. The time
            // passed is the start in whole seconds, 1765843200, and the frame is recorded only if
            // the builder returned one.
            const auto nmea = BuildNmeaCommand(kStartUs / 1'000'000, "$GPZDA,\"x\",1");
            if (nmea) recorder.RecordFrame(record::Direction::ToTopside, at + 3000, *nmea);
        }
    }
    recorder.Stop();
}

// A file that cannot be opened reads as empty; the header checks on the window's two tables then
// fail, so two unreadable files cannot pass as equal.
QByteArray Contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The slots share one window and one temporary directory. Qt Test runs initTestCase first and
// skips the tests if it fails; cleanupTestCase runs last.
class HistoryExportTest : public QObject {
    Q_OBJECT
  private:
    QTemporaryDir dir;
    std::unique_ptr<HistoryWindow> window;

    void Export(const QString& path) {
        // Installed before the click, since the request comes while the click is being handled,
        // and removed afterwards so that it cannot answer a later dialog. Requests other than Save
        // get an empty path. The calls differ only in the path's ending: .csv, .png or .svg.
        SetFileDialogHandler([path](const FileDialogRequest& request) {
            return FileDialogAnswer{
                request.purpose == FileDialogRequest::Purpose::Save ? path : QString(), false};
        });
        QTest::mouseClick(window->findChild<QPushButton*>(QStringLiteral("export")),
                          Qt::LeftButton);
        SetFileDialogHandler({});
    }

  private slots:
    void initTestCase() {
        QVERIFY(dir.isValid());
        const QString record = dir.filePath(QStringLiteral("session.pcapng"));
        WriteRecord(record);
        auto history = std::make_unique<StatusHistory>();
        QCOMPARE(QString::fromStdString(ReadRecordHistory(record.toStdString(), *history)),
                 QString());
        // The window takes over the history, so the tests reach it through ShownHistory() from
        // here on.
        window = std::make_unique<HistoryWindow>(std::move(history), QStringLiteral("session"));
        window->show();
        // The export button is clicked and the plots are measured later, so the window has to be
        // on screen first.
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }
    void cleanupTestCase() { window.reset(); }

    void theTablesAreTheDecodersAndPandasReadsThem() {
        const QString reports = dir.filePath(QStringLiteral("window.csv"));
        Export(reports);
        const QByteArray windowReports = Contents(reports);
        // One export writes two files: the events go beside the chosen path, with "-events" added
        // to its name.
        const QByteArray windowEvents = Contents(dir.filePath(QStringLiteral("window-events.csv")));
        QVERIFY(
            windowReports.startsWith("time_utc,supply_v,ambient_c,bottle_c,activity,"
                                     "activity_per_s,error,overflow\n"));
        QVERIFY(windowEvents.startsWith("time_utc,kind,text\n"));
        // One header line and 39 reports.
        QCOMPARE(windowReports.count('\n'), 1 + 39);
        // The first report is stamped 2000 µs after the start: 123456 + 2000 = 125456 µs, which
        // the table gives as .125000, in whole milliseconds. The rate field is empty because no
        // earlier report exists to measure from.
        QVERIFY(windowReports.contains("2025-12-16T00:00:00.125000Z,22,-3,15,0,,0,0\n"));
        QVERIFY(windowEvents.contains(",link,Link silent too long: dropped\n"));
        // The comma inside the mark's text forces the quotes; without them the row would have four
        // fields.
        QVERIFY(windowEvents.contains(",mark,\"line 12, start\"\n"));
        QVERIFY(windowEvents.contains(",command,LF sidescan on\n") ||
                windowEvents.contains(",command,LF "));

        const QString decoderEvents = dir.filePath(QStringLiteral("decoder-events.csv"));
        // Spawned, not forked, as every program a test starts.
        ChildProcess decoder;
        // The reports come on standard output and the events go to a file. Separate streams keep
        // error messages out of the bytes compared below.
        QVERIFY(
            decoder.Start(TIDEWELL_DECODE_PATH,
                          {"--csv", dir.filePath(QStringLiteral("session.pcapng")).toStdString(),
                           "--csv-events", decoderEvents.toStdString()},
                          {}, ChildProcess::Streams::Separate));
        QCOMPARE(decoder.WaitExit(std::chrono::seconds(30)), std::optional<int>(0));
        QCOMPARE(QByteArray::fromStdString(decoder.Output()), windowReports);
        QCOMPARE(Contents(decoderEvents), windowEvents);

        // Debian's pandas is the system Python's.
        ChildProcess pandas;
        // Takes the window's reports and the decoder's events; the comparisons above have shown
        // each equal to its counterpart, so this covers both programs. The expected event count is
        // the number of line ends less the header, which holds as no event text contains a line
        // break.
        QVERIFY(pandas.Start("/usr/bin/python3",
                             {"-c",
                              "import sys, pandas\n"
                              "r = pandas.read_csv(sys.argv[1])\n"
                              "e = pandas.read_csv(sys.argv[2])\n"
                              "print(len(r), len(r.columns), r['supply_v'].sum(), "
                              "len(e), list(e.columns), (e['kind'] == 'command').sum())\n",
                              reports.toStdString(), decoderEvents.toStdString()},
                             {}, ChildProcess::Streams::Separate));
        // Kept in a variable so that a failure can show Python's own error text.
        const std::optional<int> read = pandas.WaitExit(std::chrono::seconds(60));
        QVERIFY2(read == std::optional<int>(0), pandas.Errors().c_str());
        // 39 reports of 8 columns; supply 22..25 over and over, one report lost to the drop.
        QCOMPARE(QString::fromStdString(pandas.Output()).trimmed(),
                 QStringLiteral("39 8 918 %1 ['time_utc', 'kind', 'text'] %2")
                     .arg(windowEvents.count('\n') - 1)
                     .arg(window->ShownHistory().Commands().size()));
    }

    void thePictureIsThePlotsAsTheyLook() {
        const QString png = dir.filePath(QStringLiteral("plots.png"));
        Export(png);
        const QImage image(png);
        QVERIFY(!image.isNull());
        HistoryChartView* levels = window->Charts().View(HistoryPlot::Levels);
        HistoryChartView* events = window->Charts().View(HistoryPlot::Events);
        // The picture stacks both plots in device pixels: at a ratio of 2, plots 600 wide and 300
        // and 100 high would give 1200 x 800.
        const qreal scale = levels->devicePixelRatioF();
        QCOMPARE(image.size(), QSize(levels->width(), levels->height() + events->height()) * scale);

        const QString svg = dir.filePath(QStringLiteral("plots.svg"));
        Export(svg);
        const QByteArray drawing = Contents(svg);
        QVERIFY(drawing.contains("<svg"));
        // Finding the title in the raw bytes shows that the SVG keeps its text as text, not as
        // outlines.
        QVERIFY(drawing.contains("Supply and temperatures"));
    }
};

}  // namespace
}  // namespace tidewell::test

// Supplies main with a QApplication, which the widgets need. The .moc include that follows is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(tidewell::test::HistoryExportTest)
#include "history_export_test.moc"
