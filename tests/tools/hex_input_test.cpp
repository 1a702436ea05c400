// SPDX-License-Identifier: GPL-3.0-or-later
// Hex input cut into lines, in pieces of any size: the byte-order mark, the
// positions a full Message Output box's cut is recognised by, and the bound on
// a line's length.
#include "decode/hex_input.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tidewell::decode {
namespace {

struct Seen {
    std::string text;
    std::uint64_t number;
    bool tooLong;
    std::uint64_t end;
    bool operator==(const Seen&) const = default;
};

void PrintTo(const Seen& s, std::ostream* os) {
    *os << "{\"" << s.text << "\", " << s.number << ", " << s.tooLong << ", " << s.end << "}";
}

// The lines of `input` fed `piece` bytes at a time.
std::vector<Seen> Lines(const std::string& input, std::size_t piece, std::size_t longest) {
    std::vector<Seen> seen;
    HexInput splitter(longest, [&](const HexInputLine& line) {
        seen.push_back({std::string(line.text), line.number, line.tooLong, line.end});
    });
    for (std::size_t at = 0; at < input.size(); at += piece) splitter.Feed(input.substr(at, piece));
    splitter.Finish();
    return seen;
}

struct Case {
    const char* name;
    std::string input;
    std::size_t longest;
    std::vector<Seen> lines;
};

const Case kCases[] = {
    // Line ends count as the box's CR LF, whichever the input has.
    {"line_ends",
     "ab\ncd\r\nef",
     10,
     {{"ab", 1, false, 2}, {"cd", 2, false, 6}, {"ef", 3, false, 10}}},
    {"byte_order_mark",
     "\xEF\xBB\xBF"
     "ab\n",
     10,
     {{"ab", 1, false, 2}}},
    {"only_part_of_a_mark",
     "\xEF\xBB"
     "ab\n",
     10,
     {{"\xEF\xBB"
       "ab",
       1, false, 4}}},
    {"mark_past_the_start", "a\xEF\xBB\xBF\n", 10, {{"a\xEF\xBB\xBF", 1, false, 4}}},
    {"mark_alone", "\xEF\xBB", 10, {{"\xEF\xBB", 1, false, 2}}},
    // Refused as soon as it is longer, then passed over; the count goes on.
    {"too_long", "abcdef\nxy\n", 4, {{"abcd", 1, true, 0}, {"xy", 2, false, 10}}},
    {"too_long_to_the_end", "abcdefgh", 4, {{"abcd", 1, true, 0}}},
    {"longest_is_kept", "abcd\r\n", 4, {{"abcd", 1, false, 4}}},
    {"longest_and_a_cr_and_more", "abcd\rx\n", 4, {{"abcd", 1, true, 0}}},
    {"blank_lines", "\n\n", 4, {{"", 1, false, 0}, {"", 2, false, 2}}},
};

class HexInputRows : public testing::TestWithParam<Case> {};

TEST_P(HexInputRows, SameLinesWhateverThePieces) {
    const Case& c = GetParam();
    for (const std::size_t piece :
         {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{64}}) {
        EXPECT_EQ(Lines(c.input, piece, c.longest), c.lines) << "pieces of " << piece;
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, HexInputRows, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
}  // namespace tidewell::decode
