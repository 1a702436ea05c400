// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/sonar_message.h"

#include <algorithm>
#include <cstring>

namespace tidewell {

void LoadMessage(std::span<const std::uint8_t> frame, SonarMessage& message) {
    std::memset(&message, 0, sizeof message);
    std::size_t count = std::min(frame.size(), sizeof message);
    if (count >= kHeaderSize) {
        // Bytes past the announced payload would break the rule that the payload
        // area is zero from `size` on, so they are not taken.
        std::uint32_t size = ReadWord(frame, offsetof(SonarHeader, size));
        std::size_t announced = kHeaderSize + std::min<std::size_t>(size, kMaxPayloadSize);
        count = std::min(count, announced);
    }
    std::memcpy(&message, frame.data(), count);
}

std::span<const std::uint8_t> FrameOf(const SonarMessage& message) {
    std::size_t size = std::min<std::size_t>(message.header.size, kMaxPayloadSize);
    return {reinterpret_cast<const std::uint8_t*>(&message), kHeaderSize + size};
}

std::uint32_t ReadWord(std::span<const std::uint8_t> bytes, std::size_t offset) {
    // Bytes past the end of the area read as zero, as they would in a stored record.
    std::uint32_t word = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        if (offset < bytes.size() && i < bytes.size() - offset) {
            word |= static_cast<std::uint32_t>(bytes[offset + i]) << (8 * i);
        }
    }
    return word;
}

}  // namespace tidewell
