// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/hex_bytes.h"

#include <cctype>
#include <charconv>
#include <stdexcept>
#include <string>

namespace tidewell::test {

// Turns hex text into bytes two digits at a time, skipping whitespace between pairs, so "01 0b"
// and "010b" both give 1 and 11; empty text gives no bytes.
FrameBytes Bytes(std::string_view hex) {
    FrameBytes bytes;
    for (std::size_t i = 0; i < hex.size();) {
        if (std::isspace(static_cast<unsigned char>(hex[i]))) {
            ++i;
            continue;
        }
        const std::string_view pair = hex.substr(i, 2);
        std::uint8_t value = 0;
        const auto [end, error] =
            std::from_chars(pair.data(), pair.data() + pair.size(), value, 16);
        // Catches a lone last digit and half-read pairs: in "4 1" parsing stops after the 4.
        if (pair.size() != 2 || error != std::errc{} || end != pair.data() + 2) {
            throw std::invalid_argument("not a hex byte at " + std::to_string(i) + " in \"" +
                                        std::string(hex) + "\"");
        }
        bytes.push_back(value);
        i += 2;
    }
    return bytes;
}

}  // namespace tidewell::test
