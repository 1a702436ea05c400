// SPDX-License-Identifier: GPL-3.0-or-later
// The one table `make bench` prints: each row pairs a figure of the console
// with its reference, measured next to each other in the same run, and shows
// the ratio of every pair as min / median / max.
#pragma once

#include <string>
#include <vector>

namespace tidewell::bench {

// How a row's median ratio (or median value) is judged.
struct Goal {
    enum Kind { None, RatioAtMost, RatioAtLeast, ValueAtLeast };
    Kind kind = None;
    double bound = 0;
};

struct Row {
    std::string figure;
    std::string reference;
    std::string unit;  // "%", "MB", "ms", "MB/s", "frames/s", "/s"
    Goal goal;
    std::vector<double> values;      // the console's, one per repetition
    std::vector<double> references;  // the reference's, paired with values

    void Add(double value, double referenceValue) {
        values.push_back(value);
        references.push_back(referenceValue);
    }
};

double Median(std::vector<double> samples);
// The nearest-rank percentile (0 < p <= 100) of the samples.
double Percentile(std::vector<double> samples, double p);

// Prints the rows as a Markdown table, then a line per row whose goal was missed.
// A quick run's table says on its first line that its figures measure nothing,
// and judges no goal.
void PrintTable(const std::vector<Row>& rows, bool quick = false);
// Whether every row has its samples and every sample a number: false when a
// measurement could not be made (a program that did not start or connect).
bool Complete(const std::vector<Row>& rows);

}  // namespace tidewell::bench
