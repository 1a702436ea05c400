// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/sonar_message.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace tidewell {

// Converts sonar messages between raw wire bytes and the in-memory SonarMessage and SonarHeader.
// LoadMessage() copies a received frame into a zeroed message, and FrameOf() gives the bytes back
// as a view of that message. HeaderFor() and PutHeader() build and write the header of an outgoing
// frame, while ReadHeader() decodes one from input that may be too short. The payload area stays
// zero from the announced size on, which lets readers take the whole area without looking at the
// size.
void LoadMessage(std::span<const std::uint8_t> frame, SonarMessage& message) {
    std::memset(&message, 0, sizeof message);
    std::size_t count = std::min(frame.size(), sizeof message);
    if (count >= kHeaderSize) {
        // Bytes past the announced payload would break the rule that the payload
        // area is zero from `size` on, so they are not taken.
        std::uint32_t size = ReadWord(frame, offsetof(SonarHeader, size));
        // The size is capped before the addition, so a huge announced value cannot reach past the
        // payload area. With the 16-byte header, a 30-byte frame announcing 4 gives 20, and its
        // last 10 bytes are dropped.
        std::size_t announced = kHeaderSize + std::min<std::size_t>(size, kMaxPayloadSize);
        count = std::min(count, announced);
    }
    std::memcpy(&message, frame.data(), count);
}

// The view points into the message, so it lasts no longer than the message does. The cap keeps it
// inside the payload area even when the header announces more.
std::span<const std::uint8_t> FrameOf(const SonarMessage& message) {
    std::size_t size = std::min<std::size_t>(message.header.size, kMaxPayloadSize);
    return {reinterpret_cast<const std::uint8_t*>(&message), kHeaderSize + size};
}

// The size counts payload bytes without the header. Fields not set here stay zero for the caller
// to fill.
SonarHeader HeaderFor(std::uint16_t messageType, std::uint32_t size) {
    SonarHeader header{};
    header.marker = kSonarMarker;
    header.version = kSonarVersion;
    header.messageType = messageType;
    header.size = size;
    return header;
}

// The span must hold a whole header, as nothing here checks its length.
void PutHeader(std::span<std::uint8_t> at, const SonarHeader& header) {
    PutHalfWord(at, offsetof(SonarHeader, marker), header.marker);
    at[offsetof(SonarHeader, version)] = header.version;
    at[offsetof(SonarHeader, reserved1)] = header.reserved1;
    PutHalfWord(at, offsetof(SonarHeader, messageType), header.messageType);
    at[offsetof(SonarHeader, commandType)] = header.commandType;
    at[offsetof(SonarHeader, subsystem)] = header.subsystem;
    at[offsetof(SonarHeader, channel)] = header.channel;
    at[offsetof(SonarHeader, reserved2)] = header.reserved2;
    at[offsetof(SonarHeader, reserved3)] = header.reserved3[0];
    at[offsetof(SonarHeader, reserved3) + 1] = header.reserved3[1];
    PutWord(at, offsetof(SonarHeader, size), header.size);
}

// The size comes back as announced, without a cap, so callers must bound it before using it as a
// length.
SonarHeader ReadHeader(std::span<const std::uint8_t> given) {
    // The 16 bytes, zero past the end of those given: every field is then read
    // at its place without a check of its own.
    std::array<std::uint8_t, kHeaderSize> whole{};
    std::copy_n(given.begin(), std::min(given.size(), kHeaderSize), whole.begin());
    const std::span<const std::uint8_t> bytes(whole);
    auto byte = [&](std::size_t at) { return bytes[at]; };
    SonarHeader header{};
    header.marker = ReadHalfWord(bytes, offsetof(SonarHeader, marker));
    header.version = byte(offsetof(SonarHeader, version));
    header.reserved1 = byte(offsetof(SonarHeader, reserved1));
    header.messageType = ReadHalfWord(bytes, offsetof(SonarHeader, messageType));
    header.commandType = byte(offsetof(SonarHeader, commandType));
    header.subsystem = byte(offsetof(SonarHeader, subsystem));
    header.channel = byte(offsetof(SonarHeader, channel));
    header.reserved2 = byte(offsetof(SonarHeader, reserved2));
    header.reserved3[0] = byte(offsetof(SonarHeader, reserved3));
    header.reserved3[1] = byte(offsetof(SonarHeader, reserved3) + 1);
    header.size = ReadWord(bytes, offsetof(SonarHeader, size));
    return header;
}

}  // namespace tidewell
