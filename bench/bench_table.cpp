// SPDX-License-Identifier: GPL-3.0-or-later
#include "bench_table.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace tidewell::bench {

namespace {

// Turns paired samples into the text of the table and judges them. PrintTable forms one ratio per
// pair, takes the spread and median of those ratios, and holds the result against the row's goal;
// rounding happens only in the formatting, never before a goal is judged. NaN marks a figure that
// does not exist: it is printed as "-" and makes Complete return false.
std::string Format(double value, const std::string& unit) {
    char text[64];
    if (std::isnan(value)) return "-";
    if (unit == "frames/s" || unit == "/s") {
        // The prefix joins the unit: 2500000 frames/s becomes "2.50 Mframes/s" and 1500 becomes
        // "1.5 kframes/s".
        if (value >= 1e6) {
            std::snprintf(text, sizeof text, "%.2f M%s", value / 1e6, unit.c_str());
        } else if (value >= 1e3) {
            std::snprintf(text, sizeof text, "%.1f k%s", value / 1e3, unit.c_str());
        } else {
            std::snprintf(text, sizeof text, "%.1f %s", value, unit.c_str());
        }
    } else if (unit == "%") {
        std::snprintf(text, sizeof text, "%.3f %%", value);
    } else if (unit == "MB/s") {
        // A slow reference (tshark) reads under a megabyte a second.
        std::snprintf(text, sizeof text, value < 10 ? "%.2f MB/s" : "%.0f MB/s", value);
    } else {
        std::snprintf(text, sizeof text, "%.2f %s", value, unit.c_str());
    }
    return text;
}

std::string FormatRatio(double ratio) {
    char text[32];
    if (std::isnan(ratio)) return "-";
    if (std::isinf(ratio)) return "inf";
    // Two decimals would show 0.0042 as "0.00"; two significant digits keep it "0.0042", and turn
    // 1234 into "1.2e+03". An exact 0 stays "0.00".
    if (ratio != 0 && (std::fabs(ratio) < 0.01 || std::fabs(ratio) >= 1000)) {
        std::snprintf(text, sizeof text, "%.2g", ratio);
    } else {
        std::snprintf(text, sizeof text, "%.2f", ratio);
    }
    return text;
}

// A ratio bound of 1.5 reads "<= 1.50x", while a value bound is written in the row's own unit. The
// empty string for None also tells PrintTable to add no verdict.
std::string GoalText(const Goal& goal, const std::string& unit) {
    switch (goal.kind) {
        case Goal::RatioAtMost:
            return "<= " + FormatRatio(goal.bound) + "x";
        case Goal::RatioAtLeast:
            return ">= " + FormatRatio(goal.bound) + "x";
        case Goal::ValueAtLeast:
            return ">= " + Format(goal.bound, unit);
        case Goal::None:
            break;
    }
    return "";
}

double Ratio(double value, double reference) {
    // Two zeros say nothing about each other, so the pair has no ratio. A nonzero value over zero
    // counts as infinite, which fails any finite upper bound and meets any lower one.
    if (reference == 0) {
        return value == 0 ? std::numeric_limits<double>::quiet_NaN()
                          : std::numeric_limits<double>::infinity();
    }
    return value / reference;
}

// Whether the row meets its goal by its medians; true for rows without one.
bool Met(const Row& row, double medianRatio) {
    // Comparisons with NaN are false, so a row without samples misses whatever goal it has.
    switch (row.goal.kind) {
        case Goal::RatioAtMost:
            return medianRatio <= row.goal.bound;
        case Goal::RatioAtLeast:
            return medianRatio >= row.goal.bound;
        case Goal::ValueAtLeast:
            // Judged on the console's figure alone; the reference plays no part.
            return Median(row.values) >= row.goal.bound;
        case Goal::None:
            break;
    }
    return true;
}

}  // namespace

// With an even count this is the lower of the two middle samples, not their mean: 1, 2, 3, 4 gives
// 2.
double Median(std::vector<double> samples) {
    return Percentile(std::move(samples), 50);
}

double Percentile(std::vector<double> samples, double p) {
    if (samples.empty()) return std::numeric_limits<double>::quiet_NaN();
    std::sort(samples.begin(), samples.end());
    // Five samples at p = 50 give ceil(2.5) = 3, the third smallest, at index 2; at p = 99 they
    // give ceil(4.95) = 5, the largest. The clamp keeps the rank within 1 and the sample count, so
    // the index stays in range.
    const auto rank = static_cast<std::size_t>(std::ceil(p / 100 * samples.size()));
    return samples[std::clamp<std::size_t>(rank, 1, samples.size()) - 1];
}

void PrintTable(const std::vector<Row>& rows, bool quick) {
    if (quick) {
        std::printf(
            "quick run: these figures only show that each row can be taken; they measure "
            "nothing and no goal is judged (run make bench without --quick to measure)\n");
    }
    std::printf("| figure | tidewell | reference | ratio min / median / max | n | goal |\n");
    std::printf("|---|---|---|---|---|---|\n");
    std::vector<std::string> missed;
    for (const Row& row : rows) {
        std::vector<double> ratios;
        for (std::size_t i = 0; i < row.values.size(); ++i) {
            // Relies on `references` being at least as long as `values`, which holds for rows
            // filled through Row::Add.
            ratios.push_back(Ratio(row.values[i], row.references[i]));
        }
        std::vector<double> sorted = ratios;
        std::sort(sorted.begin(), sorted.end());
        // The median of the pairs' ratios, which can differ from the ratio of the two medians
        // printed beside it: values 1, 2, 3 against references 1, 1, 6 give ratios 1, 2, 0.5 with
        // median 1, though the medians are 2 and 1.
        const double medianRatio = Median(ratios);
        const std::string spread = ratios.empty() ? "-"
                                                  : FormatRatio(sorted.front()) + " / " +
                                                        FormatRatio(medianRatio) + " / " +
                                                        FormatRatio(sorted.back());
        // A quick run counts every row as met, which also keeps the list of misses empty.
        const bool met = quick || Met(row, medianRatio);
        std::string goal = GoalText(row.goal, row.unit);
        if (!goal.empty() && !quick) goal += met ? " (met)" : " (**missed**)";
        std::printf("| %s | %s | %s: %s | %s | %zu | %s |\n", row.figure.c_str(),
                    Format(Median(row.values), row.unit).c_str(), row.reference.c_str(),
                    Format(Median(row.references), row.unit).c_str(), spread.c_str(),
                    row.values.size(), goal.c_str());
        if (!met) missed.push_back(row.figure);
    }
    // Listed after the last row, since a line in between would break up the Markdown table.
    for (const std::string& figure : missed) std::printf("goal missed: %s\n", figure.c_str());
}

bool Complete(const std::vector<Row>& rows) {
    const auto measured = [](double x) { return !std::isnan(x); };
    return std::all_of(rows.begin(), rows.end(), [&](const Row& row) {
        // all_of is true for an empty range, so a row without samples has to be refused
        // explicitly.
        return !row.values.empty() && std::all_of(row.values.begin(), row.values.end(), measured) &&
               std::all_of(row.references.begin(), row.references.end(), measured);
    });
}

}  // namespace tidewell::bench
