// SPDX-License-Identifier: GPL-3.0-or-later
#include "decode/frame_counts.h"

#include <algorithm>
#include <charconv>
#include <string_view>

#include "decode/render.h"
#include "protocol/frame_description.h"

namespace tidewell::decode {

namespace {

// Tallies frames by message type, along with failures and skipped bytes, and prints the result as
// a table or as one JSON object. Counting goes through Slot, which finds the row of a type or
// makes it on first use. A set of counts has one number for each direction and a third for input
// without direction. Both printers sort a copy of the rows by type number, so the order of arrival
// does not show and the tally is left unchanged.
constexpr std::size_t kMessageTypes = 65536;

struct Line {
    std::string label;
    std::array<std::uint64_t, 3> counts;
};

std::string NumberText(std::uint64_t value) {
    // The largest 64-bit value has 20 digits, so the buffer cannot run out. std::to_chars writes
    // no terminator; the pointer it returns marks the end.
    char text[24];
    return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
}

// The third count has no column of its own, so a total may exceed the two directions shown: counts
// of 1, 2 and 4 give 7.
std::uint64_t Total(const std::array<std::uint64_t, 3>& counts) {
    return counts[0] + counts[1] + counts[2];
}

void AppendPadded(std::string_view text, std::size_t width, bool right, std::string& out) {
    // The comparison comes first because the sizes are unsigned: a text wider than the column
    // would otherwise wrap to a huge pad.
    const std::size_t pad = width > text.size() ? width - text.size() : 0;
    if (right) out.append(pad, ' ');
    out += text;
    if (!right) out.append(pad, ' ');
}

// {"to_topside":1,"from_topside":2,"total":3}
void AppendJsonCounts(const std::array<std::uint64_t, 3>& counts, std::string& out) {
    out += "\"to_topside\":";
    out += NumberText(counts[0]);
    out += ",\"from_topside\":";
    out += NumberText(counts[1]);
    out += ",\"total\":";
    out += NumberText(Total(counts));
}

}  // namespace

FrameCounts::Counts& FrameCounts::Slot(std::uint16_t messageType) {
    // The index is made at the first frame, one entry for each value a 16-bit type can have. Its
    // entries start at 0, which means no row yet.
    if (rowOf_.empty()) rowOf_.resize(kMessageTypes);
    std::uint32_t& row = rowOf_[messageType];
    if (row == 0) {
        rows_.push_back({messageType, Counts{}});
        // Taken after the push, the size is the new row's index plus one: the first row stores 1,
        // which keeps 0 free.
        row = static_cast<std::uint32_t>(rows_.size());
    }
    // The reference holds only until another new type is added, since that may move the rows; use
    // it at once.
    return rows_[row - 1].second;
}

void FrameCounts::AppendText(std::string& out) const {
    auto sorted = rows_;
    // No type has two rows, so the numbers alone decide the order.
    std::sort(sorted.begin(), sorted.end());
    std::vector<Line> lines;
    bool directed = false;
    const auto add = [&](std::string label, const Counts& counts) {
        // Failures and skipped bytes pass through here too, so a direction seen only in them still
        // brings up the direction columns.
        directed = directed || counts[0] > 0 || counts[1] > 0;
        lines.push_back({std::move(label), counts});
    };
    for (const auto& [type, counts] : sorted) {
        const std::string_view name = MessageTypeName(type);
        add(name.empty() ? "type " + NumberText(type) : std::string(name), counts);
    }
    add("failures", failures_);
    add("bytes skipped", skipped_);

    // The headings, then a column for each: the directions only when any input had them.
    const std::vector<std::string_view> headings =
        directed
            ? std::vector<std::string_view>{"message type", "to topside", "from topside", "total"}
            : std::vector<std::string_view>{"message type", "total"};
    std::vector<std::vector<std::string>> cells;
    for (const Line& line : lines) {
        std::vector<std::string> row{line.label};
        if (directed) {
            row.push_back(NumberText(line.counts[0]));
            row.push_back(NumberText(line.counts[1]));
        }
        row.push_back(NumberText(Total(line.counts)));
        cells.push_back(std::move(row));
    }
    std::vector<std::size_t> widths;
    for (const std::string_view heading : headings) widths.push_back(heading.size());
    for (const auto& row : cells) {
        // Headings and rows both follow `directed`, so a row has as many cells as there are
        // widths.
        for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
    }
    const auto put = [&](std::size_t column, std::string_view text) {
        // Names to the left, numbers to the right: no line ends in blanks.
        if (column > 0) out += "  ";
        AppendPadded(text, widths[column], column > 0, out);
    };
    for (std::size_t i = 0; i < headings.size(); ++i) put(i, headings[i]);
    out += '\n';
    for (const auto& row : cells) {
        for (std::size_t i = 0; i < row.size(); ++i) put(i, row[i]);
        out += '\n';
    }
}

void FrameCounts::AppendJson(std::string& out) const {
    auto sorted = rows_;
    std::sort(sorted.begin(), sorted.end());
    out += "{\"frames\":[";
    for (const auto& [type, counts] : sorted) {
        // An entry ends in '}', so '[' is last only before the first one, whatever `out` held
        // earlier.
        if (out.back() != '[') out += ',';
        out += "{\"type\":";
        out += NumberText(type);
        if (const std::string_view name = MessageTypeName(type); !name.empty()) {
            out += ",\"type_name\":";
            AppendJsonString(name, out);
        }
        out += ',';
        AppendJsonCounts(counts, out);
        out += '}';
    }
    out += "],\"failures\":{";
    AppendJsonCounts(failures_, out);
    out += "},\"bytes_skipped\":{";
    AppendJsonCounts(skipped_, out);
    out += "}}\n";
}

}  // namespace tidewell::decode
