// SPDX-License-Identifier: GPL-3.0-or-later
// Cuts hex input, fed in pieces of any size, into lines. Memory stays bounded
// whatever the input: a line longer than any frame's line is refused as soon as
// it is known to be and passed over to its end.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tidewell::decode {

struct HexInputLine {
    std::string_view text;     // without its LF; valid during the callback only
    std::uint64_t number = 0;  // 1-based
    bool tooLong = false;      // `text` is then only the line's start
    // Where the line's text ends, in characters from the start of the input,
    // counting every line end before it as the two of CR LF, as the console's
    // Message Output box holds them. A leading byte-order mark is not counted.
    std::uint64_t end = 0;
};

class HexInput {
  public:
    using Sink = std::function<void(const HexInputLine&)>;
    // Lines longer than `longest` characters (their CR LF not counted) are refused.
    HexInput(std::size_t longest, Sink sink) : longest_(longest), sink_(std::move(sink)) {}

    void Feed(std::string_view bytes);
    // The input has ended; a last line without its LF is handed on now.
    void Finish();

  private:
    void EndLine(std::uint64_t length);

    std::size_t longest_;
    Sink sink_;
    std::string line_;
    std::uint64_t number_ = 0;
    std::uint64_t position_ = 0;  // where the current line starts, as in HexInputLine::end
    std::size_t markSeen_ = 0;    // bytes of a byte-order mark at the very start
    bool started_ = false;        // past any byte-order mark
    bool skipping_ = false;       // refused: passing over the rest of the line
    std::uint64_t skipped_ = 0;   // characters of the refused line beyond `line_`
};

}  // namespace tidewell::decode
