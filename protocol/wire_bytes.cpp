// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/wire_bytes.h"

namespace tidewell {
namespace {

// Writes words into byte buffers low byte first whatever the host's order, so the 16-bit 0x1234
// becomes 34 12, and appends bytes as hex text; the buffer must already hold the whole word at the
// offset.
template <typename Word>
void PutLittleEndian(std::span<std::uint8_t> bytes, std::size_t offset, Word word) {
    for (std::size_t i = 0; i < sizeof(Word); ++i) {
        bytes[offset + i] = static_cast<std::uint8_t>(word >> (8 * i));
    }
}

}  // namespace

void PutWord(std::span<std::uint8_t> bytes, std::size_t offset, std::uint32_t word) {
    PutLittleEndian(bytes, offset, word);
}

void PutHalfWord(std::span<std::uint8_t> bytes, std::size_t offset, std::uint16_t word) {
    PutLittleEndian(bytes, offset, word);
}

// Text already in the string is kept, and two digits are added per byte.
void AppendHex(std::span<const std::uint8_t> bytes, std::string& out) {
    out.reserve(out.size() + 2 * bytes.size());
    for (std::uint8_t byte : bytes) out.append(HexByte(byte).data(), 2);
}

}  // namespace tidewell
