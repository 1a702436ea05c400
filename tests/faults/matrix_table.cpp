// SPDX-License-Identifier: GPL-3.0-or-later
#include "matrix_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <mutex>

#include "matrix_bounds.h"

namespace tidewell::test {

namespace {

// Guards g_rows; both RecordRow and TableText take it, so neither may be called with it held.
std::mutex g_mutex;
std::vector<RowFigures> g_rows;

std::string Ms(const std::optional<std::int64_t>& value) {
    return value ? std::to_string(*value) : "-";
}

// 900, 1012 and 1100 give "900-1100"; equal values give the one number. The empty case has to
// return first, as minmax_element would then yield end iterators that must not be dereferenced.
std::string Range(const std::vector<std::int64_t>& values) {
    if (values.empty()) return "-";
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    if (*low == *high) return std::to_string(*low);
    return std::to_string(*low) + "-" + std::to_string(*high);
}

// Pads but never cuts: "refuse" at width 16 gets 10 blanks and the 2 that part the columns, while
// a longer text pushes the rest of its line to the right. Comparing first keeps the unsigned
// subtraction from wrapping.
std::string Cell(const std::string& text, int width) {
    std::string cell = text;
    if (static_cast<int>(cell.size()) < width) cell.append(width - cell.size(), ' ');
    return cell + "  ";
}

// Prints the table once every test of the program has run.
class TablePrinter : public ::testing::Environment {
  public:
    void TearDown() override { std::cout << TableText() << std::flush; }
};

// Registered while statics are initialised, hence before RUN_ALL_TESTS. GoogleTest owns the object
// from then on, so it must not be deleted here.
[[maybe_unused]] const ::testing::Environment* const g_printer =
    ::testing::AddGlobalTestEnvironment(new TablePrinter);

}  // namespace

void RecordRow(RowFigures figures) {
    std::lock_guard lock(g_mutex);
    g_rows.push_back(std::move(figures));
}

std::string TableText() {
    std::lock_guard lock(g_mutex);
    // A run that recorded no row prints nothing, not even the heading.
    if (g_rows.empty()) return {};
    std::string text = std::string("\nFault matrix") + (kSanitized ? " (sanitizer build)" : "") +
                       ": times in ms; reconnect = simulator's disconnect to its next connect;\n"
                       "gap = longest between status requests on a link that stayed up; "
                       "close = signal to process end; shut = signal to the simulator seeing "
                       "the connection end\n";
    // Cells are matched to widths by position. The heading and the rows each pass 11 cells for the
    // 11 widths; a new column needs an entry in all three places, or kWidths is read past its end.
    const auto line = [&text](const std::vector<std::string>& cells) {
        static constexpr int kWidths[] = {16, 34, 5, 11, 22, 10, 18, 6, 5, 5, 10};
        for (std::size_t i = 0; i < cells.size(); ++i) text += Cell(cells[i], kWidths[i]);
        while (!text.empty() && text.back() == ' ') text.pop_back();
        text += '\n';
    };
    line({"fault", "outcome", "conns", "reconnect", "timing", "gap (n)", "close during", "close",
          "shut", "exit", "fds"});
    std::int64_t longestGap = 0;
    std::string longestGapRow;
    std::int64_t slowestClose = 0;
    for (const RowFigures& row : g_rows) {
        line({row.fault, row.outcome, std::to_string(row.connections), Range(row.reconnectMs),
              row.keyFigure.empty() ? "-" : row.keyFigure,
              row.longestGapMs ? Ms(row.longestGapMs) + " (" + std::to_string(row.gaps) + ")" : "-",
              row.closePhase, Ms(row.closeMs), Ms(row.socketShutMs), row.exit,
              row.descriptors.empty() ? "-" : row.descriptors});
        // The strict comparison names the earlier row when two share the longest gap.
        if (row.longestGapMs && *row.longestGapMs > longestGap) {
            longestGap = *row.longestGapMs;
            longestGapRow = row.fault;
        }
        // A console that hung has no closeMs and is left out, so the slowest close covers only
        // those that ended.
        if (row.closeMs) slowestClose = std::max(slowestClose, *row.closeMs);
    }
    if (longestGap > 0) {
        text += "Longest gap between status requests: " + std::to_string(longestGap) + " ms (" +
                longestGapRow + "), against " + std::to_string(kStatusPeriodMs) + " +/- " +
                std::to_string(kCadenceToleranceMs);
    } else {
        text += "No gap between status requests measured";
    }
    text += "; slowest close: " + std::to_string(slowestClose) + " ms\n";
    return text;
}

}  // namespace tidewell::test
