// SPDX-License-Identifier: GPL-3.0-or-later
// Renders arbitrary messages with arbitrary frame lengths into buffers of
// arbitrary capacity, and checks what every caller relies on: the count is
// within the buffer, the text is terminated right after it, and only the
// line's own characters appear. With room for the whole line, its length is
// exactly 2 x frameLength + 12.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "protocol/message_format.h"

namespace {

std::string Reference(const tidewell::SonarMessage& m) {
    const tidewell::SonarHeader& h = m.header;
    char head[64];
    std::snprintf(head, sizeof head, "%.4x-%.2x-%.2x-%.4x-%.2x-%.2x-%.2x-%.2x-%.2x%.2x-%.8x | ",
                  h.marker, h.version, h.reserved1, h.messageType, h.commandType, h.subsystem,
                  h.channel, h.reserved2, h.reserved3[0], h.reserved3[1], h.size);
    std::string line = head;
    for (std::uint32_t i = 0; i < h.size; ++i) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%.2x", m.payload[i]);
        line += pair;
    }
    return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider provider(data, size);
    static auto message = std::make_unique<tidewell::SonarMessage>();
    std::memset(message.get(), 0, sizeof *message);

    std::uint32_t frameLength = provider.ConsumeIntegralInRange<std::uint32_t>(0, 70000);
    std::size_t capacity = provider.ConsumeIntegralInRange<std::size_t>(0, 4096);
    std::vector<std::uint8_t> header = provider.ConsumeBytes<std::uint8_t>(tidewell::kHeaderSize);
    if (!header.empty()) std::memcpy(&message->header, header.data(), header.size());
    std::vector<std::uint8_t> payload = provider.ConsumeRemainingBytes<std::uint8_t>();
    if (!payload.empty()) {
        std::memcpy(message->payload, payload.data(),
                    std::min(payload.size(), sizeof message->payload));
    }

    // Exactly the capacity asked for, so that an overrun is caught at once.
    std::unique_ptr<char[]> text(new char[capacity == 0 ? 1 : capacity]);
    std::size_t length = capacity;
    tidewell::FormatMessageHex(*message, frameLength, text.get(), length);

    if (capacity == 0) {
        if (length != 0) std::abort();
        return 0;
    }
    if (length > capacity - 1 || text[length] != '\0' || std::strlen(text.get()) != length) {
        std::abort();
    }
    for (std::size_t i = 0; i < length; ++i) {
        if (!std::strchr("0123456789abcdef-| ", text[i])) std::abort();
    }
    std::uint64_t full = 2 * std::uint64_t{frameLength} + 12;
    if (length > full) std::abort();
    // A message as the console builds it, with room for its whole line: the
    // line is exactly the header and payload written out in the log's format.
    const tidewell::SonarHeader& h = message->header;
    bool wellFormed = frameLength >= tidewell::kHeaderSize &&
                      h.size == frameLength - tidewell::kHeaderSize &&
                      h.size <= tidewell::kMaxPayloadSize;
    if (wellFormed && full <= capacity - 1) {
        std::string expected = Reference(*message);
        if (length != full || expected != text.get()) std::abort();
    }
    return 0;
}
