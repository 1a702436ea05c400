// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/wire_bytes.h"

namespace tidewell {
namespace {

template <typename Word>
Word ReadLittleEndian(std::span<const std::uint8_t> bytes, std::size_t offset) {
    Word word = 0;
    if (offset <= bytes.size() && bytes.size() - offset >= sizeof(Word)) {
        // The whole word is there, as it nearly always is: one load.
        for (std::size_t i = 0; i < sizeof(Word); ++i) {
            word = static_cast<Word>(word | static_cast<Word>(bytes[offset + i]) << (8 * i));
        }
        return word;
    }
    for (std::size_t i = 0; i < sizeof(Word); ++i) {
        if (offset < bytes.size() && i < bytes.size() - offset) {
            word = static_cast<Word>(word | static_cast<Word>(bytes[offset + i]) << (8 * i));
        }
    }
    return word;
}

template <typename Word>
void PutLittleEndian(std::span<std::uint8_t> bytes, std::size_t offset, Word word) {
    for (std::size_t i = 0; i < sizeof(Word); ++i) {
        bytes[offset + i] = static_cast<std::uint8_t>(word >> (8 * i));
    }
}

}  // namespace

std::uint32_t ReadWord(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return ReadLittleEndian<std::uint32_t>(bytes, offset);
}

std::uint16_t ReadHalfWord(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return ReadLittleEndian<std::uint16_t>(bytes, offset);
}

void PutWord(std::span<std::uint8_t> bytes, std::size_t offset, std::uint32_t word) {
    PutLittleEndian(bytes, offset, word);
}

void PutHalfWord(std::span<std::uint8_t> bytes, std::size_t offset, std::uint16_t word) {
    PutLittleEndian(bytes, offset, word);
}

void AppendHex(std::span<const std::uint8_t> bytes, std::string& out) {
    out.reserve(out.size() + 2 * bytes.size());
    for (std::uint8_t byte : bytes) out.append(HexByte(byte).data(), 2);
}

}  // namespace tidewell
