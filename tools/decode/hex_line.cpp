// SPDX-License-Identifier: GPL-3.0-or-later
#include "decode/hex_line.h"

#include <array>

#include "protocol/frame_stream.h"

namespace tidewell::decode {

namespace {

// Turns one line of the hex log back into the bytes of its frame. ParseHexLine trims the line,
// places the header digits by the kPieces table, has the finished header checked, and only then
// matches the payload digits against the size and appends them. A refusal carries an error, a
// detail and no bytes, and its last flag tells a line that merely stops too soon from one that is
// wrong. Nibble returns -1 for a character that is no hex digit, which the callers test before
// they combine digits.
int Nibble(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One dash-led piece of the header text: how many hex digits it has, and the
// frame bytes its digits fill, most significant digit first.
struct HeaderPiece {
    std::size_t digits;
    std::array<int, 4> bytes;  // -1: unused
};

// marker, version, reserved1, messageType, commandType, subsystem, channel,
// reserved2, reserved3 (its two bytes as they stand), size.
constexpr std::array<HeaderPiece, 10> kPieces = {{
    {4, {1, 0, -1, -1}},
    {2, {2, -1, -1, -1}},
    {2, {3, -1, -1, -1}},
    {4, {5, 4, -1, -1}},
    {2, {6, -1, -1, -1}},
    {2, {7, -1, -1, -1}},
    {2, {8, -1, -1, -1}},
    {2, {9, -1, -1, -1}},
    {4, {10, 11, -1, -1}},
    {8, {15, 14, 13, 12}},
}};

std::string_view TrimRight(std::string_view text) {
    // Line ends are taken off on this side only; TrimLeft removes just blanks and tabs.
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                             text.back() == '\n')) {
        text.remove_suffix(1);
    }
    return text;
}

std::string_view TrimLeft(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    return text;
}

HexLineResult NotALine(std::string detail, bool endsEarly = false) {
    return {{}, "not a hex log line", std::move(detail), endsEarly};
}

// True for an empty text as well, so a header cut right after a dash counts as ending early.
bool AllHex(std::string_view digits) {
    for (const char c : digits) {
        if (Nibble(c) < 0) return false;
    }
    return true;
}

}  // namespace

bool IsBlankLine(std::string_view line) {
    return TrimLeft(TrimRight(line)).empty();
}

HexLineResult ParseHexLine(std::string_view line) {
    // Columns in the details count from 1 in this trimmed text, not in the line as it was given.
    std::string_view text = TrimLeft(TrimRight(line));
    // The header's full length is set up first because the table fills it out of order, at indexes
    // 0 to 15.
    FrameBytes frame(kHeaderSize, 0);
    std::size_t at = 0;
    for (std::size_t piece = 0; piece < kPieces.size(); ++piece) {
        if (piece > 0) {
            if (at >= text.size() || text[at] != '-') {
                return NotALine("a '-' expected at column " + std::to_string(at + 1),
                                at >= text.size());
            }
            ++at;
        }
        const HeaderPiece& p = kPieces[piece];
        // The subtraction cannot wrap: `at` is 0 for the first piece, and later the dash found
        // before it proves that it is at most the text's size.
        if (text.size() - at < p.digits) {
            return NotALine("the header ends early at column " + std::to_string(text.size() + 1),
                            AllHex(text.substr(at)));
        }
        // Two digits make one byte, and i / 2 picks its place. For the size 0000000C the last
        // pair, at i = 6, goes to frame byte 12, the lowest byte of the size.
        for (std::size_t i = 0; i < p.digits; i += 2) {
            const int high = Nibble(text[at + i]);
            const int low = Nibble(text[at + i + 1]);
            if (high < 0 || low < 0) {
                return NotALine("hex digits expected at column " + std::to_string(at + i + 1));
            }
            frame[static_cast<std::size_t>(p.bytes[i / 2])] =
                static_cast<std::uint8_t>(high << 4 | low);
        }
        at += p.digits;
    }
    std::string_view rest = TrimLeft(text.substr(at));
    if (rest.empty() || rest.front() != '|') {
        return NotALine("' | ' expected after the header at column " + std::to_string(at + 1),
                        rest.empty());
    }
    rest = TrimLeft(rest.substr(1));

    const SonarHeader header = ReadHeader(frame);
    // Checking here means that a huge size such as ffffffff is refused before it is used to
    // compare digits or reserve memory.
    if (const FrameVerdict verdict = CheckHeader(header); verdict != FrameVerdict::Accepted) {
        return {
            {},
            VerdictName(verdict),
            "marker " + std::string(text.substr(0, 4)) + ", size " + std::to_string(header.size)};
    }
    // The odd count needs its own test: 7 digits halve to 3 and would pass for a size of 3.
    if (rest.size() % 2 != 0 || rest.size() / 2 != header.size) {
        // The line counts as ending early only if digits are lacking and those present are all
        // hex; the product is taken in std::size_t, the type of the digit count.
        return {{},
                "payload does not match its size",
                "size " + std::to_string(header.size) + " but " + std::to_string(rest.size()) +
                    " payload hex digits",
                rest.size() < 2 * std::size_t{header.size} && AllHex(rest)};
    }
    frame.reserve(kHeaderSize + header.size);
    // The digit count is known to be even here, so i + 1 stays inside the payload.
    for (std::size_t i = 0; i < rest.size(); i += 2) {
        const int high = Nibble(rest[i]);
        const int low = Nibble(rest[i + 1]);
        if (high < 0 || low < 0) {
            // The payload is the tail of the trimmed text, so the difference of the two sizes is
            // where it starts.
            return NotALine("payload hex digits expected at column " +
                            std::to_string(text.size() - rest.size() + i + 1));
        }
        frame.push_back(static_cast<std::uint8_t>(high << 4 | low));
    }
    // An empty error is what marks success.
    return {std::move(frame), {}, {}};
}

}  // namespace tidewell::decode
