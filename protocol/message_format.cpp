// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/message_format.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "protocol/status_report.h"

namespace tidewell {
namespace {

// Lengths of the header pieces of the hex line, in order: marker, version,
// reserved1, message type, command type, subsystem, channel, reserved2,
// reserved3, size, separator. Together 44 characters.
constexpr std::array<std::size_t, 11> kHeaderPieces = {4, 3, 3, 5, 3, 3, 3, 3, 5, 9, 3};
constexpr std::size_t kHeaderTextLength = 44;

// The frame as the rendering sees it: frameLength bytes of the record, zeros after.
class FrameView {
  public:
    FrameView(const SonarMessage& message, std::uint32_t frameLength)
        : bytes_(reinterpret_cast<const std::uint8_t*>(&message)),
          length_(std::min<std::size_t>(frameLength, sizeof(SonarMessage))) {}
    std::uint8_t operator[](std::size_t i) const { return i < length_ ? bytes_[i] : 0; }
    std::span<const std::uint8_t> Bytes() const { return {bytes_, length_}; }

  private:
    const std::uint8_t* bytes_;
    std::size_t length_;
};

char* PutHex(char* out, std::uint8_t byte) {
    std::memcpy(out, HexByte(byte).data(), 2);
    return out + 2;
}

// The 44 header characters; multi-byte fields most significant digit first,
// reserved3 byte by byte as it stands.
void RenderHeaderText(const FrameView& frame, char (&text)[kHeaderTextLength]) {
    char* out = text;
    out = PutHex(out, frame[1]);
    out = PutHex(out, frame[0]);
    // Each entry: the frame bytes of one dash-led piece, printed in this order.
    static constexpr std::array<std::array<int, 4>, 9> kFields = {{
        {2, -1, -1, -1},   // version
        {3, -1, -1, -1},   // reserved1
        {5, 4, -1, -1},    // messageType
        {6, -1, -1, -1},   // commandType
        {7, -1, -1, -1},   // subsystem
        {8, -1, -1, -1},   // channel
        {9, -1, -1, -1},   // reserved2
        {10, 11, -1, -1},  // reserved3, first byte first
        {15, 14, 13, 12},  // size
    }};
    for (const auto& field : kFields) {
        *out++ = '-';
        for (int index : field) {
            if (index >= 0) out = PutHex(out, frame[static_cast<std::size_t>(index)]);
        }
    }
    std::memcpy(out, " | ", 3);
}

}  // namespace

void FormatMessageHex(const SonarMessage& message, std::uint32_t frameLength, char* text,
                      std::size_t& length) {
    const std::size_t capacity = length;
    length = 0;
    if (capacity == 0) return;

    const std::uint64_t whole = 2 * std::uint64_t{frameLength} + 12;
    const std::uint64_t limit = std::min<std::uint64_t>(whole, capacity - 1);
    const FrameView frame(message, frameLength);

    char header[kHeaderTextLength];
    RenderHeaderText(frame, header);

    std::uint64_t count = 0;
    std::size_t from = 0;
    for (std::size_t piece : kHeaderPieces) {
        if (count + piece <= limit) {
            std::memcpy(text + count, header + from, piece);
            count += piece;
        }
        from += piece;
    }

    // Every payload piece is two characters, so once one does not fit none after it does.
    const std::uint32_t size = ReadWord(frame.Bytes(), offsetof(SonarHeader, size));
    const std::uint64_t fitting = std::min<std::uint64_t>(size, (limit - count) / 2);
    for (std::uint64_t i = 0; i < fitting; ++i) {
        PutHex(text + count, frame[kHeaderSize + i]);
        count += 2;
    }
    text[count] = '\0';
    length = static_cast<std::size_t>(count);
}

void FormatSonarStatus(char (&text)[kStatusTextSize], const SonarMessage& frame) {
    // The whole payload area: bytes at or beyond the size are zero in a stored frame.
    const StatusReport r = ReadStatusPayload(frame.payload);
    std::snprintf(text, kStatusTextSize,
                  "Power (V): %ld\t\tOverflow: %ld\r\n\rAmbient (C): %ld\t\t Error: %ld\r\n"
                  "Bottle (C): %ld\t\tActivity: %ld",
                  long{r.powerV}, long{r.overflow}, long{r.ambientC}, long{r.error},
                  long{r.bottleC}, static_cast<long>(r.ShownActivity()));
}

}  // namespace tidewell
