// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/status_model.h"

#include <algorithm>
#include <array>

namespace tidewell::sim {

// Packs a status sample into a framed report and unpacks one again. Both directions place 32-bit
// words at the same payload offsets after the header, so a changed offset moves for both. Signed
// readings travel as their unsigned bit patterns and are cast back on reading, which keeps
// negative temperatures intact.
FrameBytes BuildStatusReport(const StatusSample& sample, std::uint32_t payloadSize) {
    // The lower bound leaves room for the word writes below: a request of 0 still yields
    // kReportWordsEnd payload bytes. The header must carry this clamped size, not the requested
    // one.
    payloadSize = std::clamp<std::uint32_t>(payloadSize, kReportWordsEnd, kMaxPayloadSize);
    FrameBytes frame(kHeaderSize + payloadSize, 0);
    PutHeader(frame, HeaderFor(kStatusReportType, payloadSize));
    const std::span<std::uint8_t> payload = std::span(frame).subspan(kHeaderSize);
    PutWord(payload, kReportOverflowAt, static_cast<std::uint32_t>(sample.overflow));
    PutWord(payload, kReportErrorAt, static_cast<std::uint32_t>(sample.error));
    PutWord(payload, kReportActivityAt, sample.activity);
    PutWord(payload, kReportBottleAt, static_cast<std::uint32_t>(sample.bottleCelsius));
    PutWord(payload, kReportAmbientAt, static_cast<std::uint32_t>(sample.ambientCelsius));
    PutWord(payload, kReportPowerAt, static_cast<std::uint32_t>(sample.supplyVolts));
    return frame;
}

StatusSample ReadStatusReport(std::span<const std::uint8_t> frame) {
    // Words the frame is too short to hold read as zero.
    std::array<std::uint8_t, kReportWordsEnd> words{};
    if (frame.size() > kHeaderSize) {
        const auto payload = frame.subspan(kHeaderSize);
        std::copy_n(payload.begin(), std::min(payload.size(), words.size()), words.begin());
    }
    const auto word = [&](std::size_t at) {
        return static_cast<std::int32_t>(ReadWord(words, at));
    };
    return {word(kReportOverflowAt), word(kReportErrorAt),   ReadWord(words, kReportActivityAt),
            word(kReportBottleAt),   word(kReportAmbientAt), word(kReportPowerAt)};
}

}  // namespace tidewell::sim
