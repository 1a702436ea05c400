// SPDX-License-Identifier: GPL-3.0-or-later
// The wire's byte-level idioms, in one place: words least significant byte
// first, and bytes as two lower-case hex digits. Everything that reads or
// writes frame bytes goes through these, so byte order is spelt one way.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace tidewell {

namespace wire_detail {

// Inline, since readers of captures read a few words of every frame: the
// whole word, as it nearly always is, comes in one load.
template <typename Word>
constexpr Word ReadLittleEndian(std::span<const std::uint8_t> bytes, std::size_t offset) {
    Word word = 0;
    const bool whole = offset <= bytes.size() && bytes.size() - offset >= sizeof(Word);
    for (std::size_t i = 0; i < sizeof(Word); ++i) {
        if (whole || (offset < bytes.size() && i < bytes.size() - offset)) {
            word = static_cast<Word>(word | static_cast<Word>(bytes[offset + i]) << (8 * i));
        }
    }
    return word;
}

}  // namespace wire_detail

// Reads a little-endian word; bytes past the end of the area read as zero, as
// they would in a stored record, so any offset is safe.
constexpr std::uint32_t ReadWord(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return wire_detail::ReadLittleEndian<std::uint32_t>(bytes, offset);
}
constexpr std::uint16_t ReadHalfWord(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return wire_detail::ReadLittleEndian<std::uint16_t>(bytes, offset);
}

// Writes a little-endian word; the area must hold offset + 4 (or + 2) bytes.
void PutWord(std::span<std::uint8_t> bytes, std::size_t offset, std::uint32_t word);
void PutHalfWord(std::span<std::uint8_t> bytes, std::size_t offset, std::uint16_t word);

// 0x3c -> {'3', 'c'}
constexpr std::array<char, 2> HexByte(std::uint8_t byte) {
    constexpr char kDigits[] = "0123456789abcdef";
    return {kDigits[byte >> 4], kDigits[byte & 0x0F]};
}

// Appends each byte as two hex digits, no blanks.
void AppendHex(std::span<const std::uint8_t> bytes, std::string& out);

}  // namespace tidewell
