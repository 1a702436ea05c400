// SPDX-License-Identifier: GPL-3.0-or-later
// Words of either byte order read from and written to byte buffers: captures
// come from machines of both orders, and network headers and the exported-PDU
// tags are big-endian. Little-endian words are read as the wire's are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "protocol/wire_bytes.h"

namespace tidewell::record {

inline std::uint16_t Big16(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]);
}
inline std::uint32_t Big32(std::span<const std::uint8_t> b, std::size_t at) {
    return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 |
           std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}

// Reads the words of a file whose byte order its magic told.
struct Words {
    bool big = false;
    std::uint16_t U16(std::span<const std::uint8_t> b, std::size_t at) const {
        return big ? Big16(b, at) : ReadHalfWord(b, at);
    }
    std::uint32_t U32(std::span<const std::uint8_t> b, std::size_t at) const {
        return big ? Big32(b, at) : ReadWord(b, at);
    }
    std::uint64_t U64(std::span<const std::uint8_t> b, std::size_t at) const {
        const std::uint64_t first = U32(b, at);
        const std::uint64_t second = U32(b, at + 4);
        return big ? first << 32 | second : second << 32 | first;
    }
};

inline void PutLittle16(std::string& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}
inline void PutLittle32(std::string& out, std::uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>(v >> shift & 0xFF));
}
// In place, into a buffer that holds the word: inline, for the recorder's
// frame blocks, written for every frame of a flood.
inline void StoreLittle16(std::uint8_t* at, std::uint16_t v) {
    at[0] = static_cast<std::uint8_t>(v & 0xFF);
    at[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void StoreLittle32(std::uint8_t* at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i) & 0xFF);
}
inline void PutBig16(std::string& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v >> 8));
    out.push_back(static_cast<char>(v & 0xFF));
}
inline void PutBig32(std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>(v >> shift & 0xFF));
}

}  // namespace tidewell::record
