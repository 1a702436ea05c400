// SPDX-License-Identifier: GPL-3.0-or-later
#include "history_rows.h"

#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <sstream>

#include "support/watched_process.h"

namespace tidewell::bench {

namespace {

using std::chrono::milliseconds;
using test::WatchedProcess;

// Bounds one whole run of history_bench, with all its rounds and redraws, so larger counts in
// Timing use up more of these 300 seconds.
constexpr milliseconds kRunLimit{300000};
const std::vector<std::string> kOffscreen = {"QT_QPA_PLATFORM=offscreen"};

// Runs history_bench to its end; its lines "<figure> <value> [<value>]".
std::vector<std::string> Run(const std::string& path, const std::vector<std::string>& args) {
    // A run that gives no exit status within the limit, dies of a signal or exits nonzero yields
    // no lines at all, even if it had printed some, so figures of a broken run never reach the
    // table. WEXITSTATUS means something only once WIFEXITED holds, hence the order of the tests.
    WatchedProcess process;
    if (!process.Start(path, args, kOffscreen)) return {};
    const auto status = process.WaitExit(kRunLimit);
    if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
        std::fprintf(stderr, "history_bench failed:\n%s", process.Text().c_str());
        return {};
    }
    std::vector<std::string> lines;
    for (const test::OutputLine& line : process.Lines()) lines.push_back(line.text);
    return lines;
}

// Takes the first line that reads "rss <kB>" and turns it into MB: "rss 153600" gives 150. NAN
// when the run failed or printed no such line.
double PeakMb(const std::string& path, const std::vector<std::string>& args) {
    for (const std::string& line : Run(path, args)) {
        std::istringstream fields(line);
        std::string figure;
        double kb = NAN;
        if (fields >> figure >> kb && figure == "rss") return kb / 1024;
    }
    return NAN;
}

}  // namespace

// The redraw and cursor rows get one pair per round, all rounds printed by a single process. The
// memory rows need a fresh process for each figure, because VmHWM is a peak that does not fall
// again while a process runs.
std::vector<Row> MeasureHistory(const std::string& historyBench, const Timing& timing) {
    Row redraw{"Status History redraw and paint, 48 h of reports shown whole",
               "the same window over 5 min of reports",
               "ms",
               {Goal::RatioAtMost, 2.5},
               {},
               {}};
    Row reference{"Status History redraw and paint, 48 h of reports shown whole",
                  "QCustomPlot replot and paint of its four lines, fast polylines, same size",
                  "ms",
                  {Goal::RatioAtMost, 0.8},
                  {},
                  {}};
    Row rss{"peak RSS (VmHWM), console with 48 h of history",
            "the console with none",
            "MB",
            {Goal::RatioAtMost, 1.3},
            {},
            {}};
    Row rssWindow{"peak RSS (VmHWM), console with 48 h of history in the open Status History",
                  "the console with that window open on none",
                  "MB",
                  {Goal::RatioAtMost, 1.3},
                  {},
                  {}};
    Row cursor{"Time cursor, one step (Right key and paint) across 48 h shown whole",
               "a redraw and paint of the 5-minute span",
               "ms",
               {Goal::RatioAtMost, 1.2},
               {},
               {}};
    std::vector<std::string> lines =
        Run(historyBench,
            {"redraw", std::to_string(timing.repetitions), std::to_string(timing.historyRedraws)});
    const std::vector<std::string> cursorLines =
        Run(historyBench,
            {"cursor", std::to_string(timing.repetitions), std::to_string(timing.historyRedraws)});
    // Both runs share one parser below. A run that failed adds no lines, so its rows stay without
    // samples while the other's are still filled.
    lines.insert(lines.end(), cursorLines.begin(), cursorLines.end());
    for (const std::string& line : lines) {
        std::istringstream fields(line);
        std::string figure;
        double ours = NAN, theirs = NAN, library = NAN;
        if (!(fields >> figure >> ours >> theirs)) continue;
        // The closing "samples <n> <n>" line also parses as a name and two numbers; matching the
        // name keeps it out of the rows.
        if (figure == "redraw") {
            redraw.Add(ours, theirs);
            // Only redraw lines carry a third number. The console's median then counts in two
            // rows, so "redraw 6 3 10" adds 6 against 3 here and 6 against 10 there.
            if (fields >> library) reference.Add(ours, library);
        }
        if (figure == "cursor") cursor.Add(ours, theirs);
    }
    for (int repetition = 0; repetition < timing.repetitions; ++repetition) {
        // Alternate who goes first, so that neither always meets the warmer page cache.
        const bool oursFirst = repetition % 2 == 0;
        for (const bool window : {false, true}) {
            std::vector<std::string> with = {"rss", "48h"}, without = {"rss", "none"};
            if (window) {
                with.push_back("window");
                without.push_back("window");
            }
            // A run that fails leaves NAN in its half, and the pair is added all the same.
            double ours = NAN, theirs = NAN;
            if (oursFirst) {
                ours = PeakMb(historyBench, with);
                theirs = PeakMb(historyBench, without);
            } else {
                theirs = PeakMb(historyBench, without);
                ours = PeakMb(historyBench, with);
            }
            (window ? rssWindow : rss).Add(ours, theirs);
        }
    }
    return {redraw, reference, cursor, rss, rssWindow};
}

}  // namespace tidewell::bench
