// SPDX-License-Identifier: GPL-3.0-or-later
// `make bench`: every figure of the console measured next to its reference in
// the same run, interleaved and repeated, printed as one table of ratios.
// Usage: tidewell_bench [--quick] [--repetitions N]
//                       [--only idle|clicks|floods|start-up|history|decode]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "bench_table.h"
#include "bench_timing.h"
#include "decode_rows.h"
#include "flood_rows.h"
#include "history_rows.h"
#include "private_network.h"
#include "process_rows.h"
#include "support/proc_probe.h"

namespace {

using namespace tidewell::bench;

// Runs the chosen measurements one after another and prints their rows as a single table. The
// options settle the timing first, then the network is entered and checked, and only then does
// measuring start. Status 2 means a bad command line; status 1 means an unusable network or a
// figure without a number. A missed goal shows in the table but leaves the status at 0.
std::string CpuModel() {
    std::ifstream info("/proc/cpuinfo");
    for (std::string line; std::getline(info, line);) {
        // The value follows the colon and one space, hence the + 2.
        if (line.rfind("model name", 0) == 0) return line.substr(line.find(':') + 2);
    }
    return "unknown";
}

// `more` is taken by value so that its rows, with their sample vectors, can be moved instead of
// copied.
void Append(std::vector<Row>& rows, std::vector<Row> more) {
    for (Row& row : more) rows.push_back(std::move(row));
}

}  // namespace

int main(int argc, char* argv[]) {
    Timing timing;
    std::string only;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0) {
            // Replaces the whole Timing, so the order of options matters: "--quick --repetitions
            // 5" repeats 5 times, while "--repetitions 5 --quick" goes back to 1.
            timing = Timing::Quick();
        } else if (std::strcmp(argv[i], "--repetitions") == 0 && i + 1 < argc) {
            // atoi gives 0 for text that is no number, which the lower bound turns into one
            // repetition.
            timing.repetitions = std::max(1, std::atoi(argv[++i]));
            timing.floodRepetitions = timing.repetitions;
        } else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) {
            only = argv[++i];
        } else {
            std::fprintf(stderr,
                         "usage: %s [--quick] [--repetitions N] [--only "
                         "idle|clicks|floods|start-up|history|decode]\n",
                         argv[0]);
            return 2;
        }
    }

    std::string reason;
    const Network network = EnterPrivateNetwork(reason);
    if (network == Network::Broken) {
        std::fprintf(stderr, "tidewell_bench: %s\n", reason.c_str());
        return 1;
    }
    if (network == Network::Shared) {
        std::fprintf(stderr,
                     "tidewell_bench: no network namespace of its own (%s); using the machine's "
                     "loopback\n",
                     reason.c_str());
        // On the shared loopback another program may already hold port 1700, where the click
        // benchmark's recording peer has to listen.
        if (tidewell::test::Listening(1700)) {
            std::fprintf(stderr,
                         "tidewell_bench: 127.0.0.1:1700 is taken; stop what listens "
                         "there, or run as a user who may make namespaces\n");
            return 1;
        }
    }

    const Programs programs{TIDEWELL_PATH, TOPSIDE_SIM_PATH, REFERENCE_DIALOG_PATH,
                            CLICK_BENCH_PATH};
    std::printf("machine: %u CPUs, %s; network: %s\n", std::thread::hardware_concurrency(),
                CpuModel().c_str(),
                network == Network::Private ? "private namespace" : "machine's loopback");
    // Shows the machine line before the long measurements begin, even when standard output is a
    // buffered pipe.
    std::fflush(stdout);

    // An empty `only`, the default, selects every part.
    const auto wanted = [&](const char* part) { return only.empty() || only == part; };
    std::vector<Row> rows;
    if (wanted("idle")) Append(rows, MeasureIdle(programs, timing));
    if (wanted("clicks")) Append(rows, MeasureClicks(programs, timing));
    if (wanted("floods")) Append(rows, MeasureFloods(timing));
    if (wanted("start-up")) Append(rows, MeasureStartUp(programs, timing));
    if (wanted("history")) Append(rows, MeasureHistory(HISTORY_BENCH_PATH, timing));
    if (wanted("decode")) Append(rows, MeasureDecode(DECODE_PATH, timing));
    PrintTable(rows, timing.quick);
    // Tested after printing, so the figures that were taken are still shown when another is
    // absent.
    if (!Complete(rows)) {
        std::fprintf(stderr, "tidewell_bench: some figures could not be measured\n");
        return 1;
    }
    return 0;
}
