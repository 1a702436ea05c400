// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/status_report.h"

#include <algorithm>

#include "protocol/wire_bytes.h"

namespace tidewell {

// Reads and writes the words of a status report at fixed payload offsets, and builds a whole frame
// around them. ReadStatusReport() strips the header and hands the payload to ReadStatusPayload();
// BuildStatusReport() goes the other way through PutStatusReport(). Signed values travel as their
// unsigned bit patterns, so -5 is written as 0xFFFFFFFB and read back as -5.
StatusReport ReadStatusPayload(std::span<const std::uint8_t> payload) {
    const auto signedWord = [&](std::size_t at) {
        return static_cast<std::int32_t>(ReadWord(payload, at));
    };
    StatusReport report;
    report.overflow = signedWord(kReportOverflowAt);
    report.error = signedWord(kReportErrorAt);
    report.activity = ReadWord(payload, kReportActivityAt);
    report.bottleC = signedWord(kReportBottleAt);
    report.ambientC = signedWord(kReportAmbientAt);
    report.powerV = signedWord(kReportPowerAt);
    return report;
}

StatusReport ReadStatusReport(std::span<const std::uint8_t> frame) {
    // A frame with no byte after its header gives a default report.
    if (frame.size() <= kHeaderSize) return {};
    const std::span<const std::uint8_t> payload = frame.subspan(kHeaderSize);
    const std::uint32_t size = ReadWord(frame, offsetof(SonarHeader, size));
    // The shorter of what arrived and what was announced counts: 40 payload bytes with a size of
    // 24 are read as 24.
    return ReadStatusPayload(payload.first(std::min<std::size_t>(payload.size(), size)));
}

// The payload must reach kReportWordsEnd; BuildStatusReport() sees to that by its clamp.
void PutStatusReport(std::span<std::uint8_t> payload, const StatusReport& report) {
    PutWord(payload, kReportOverflowAt, static_cast<std::uint32_t>(report.overflow));
    PutWord(payload, kReportErrorAt, static_cast<std::uint32_t>(report.error));
    PutWord(payload, kReportActivityAt, report.activity);
    PutWord(payload, kReportBottleAt, static_cast<std::uint32_t>(report.bottleC));
    PutWord(payload, kReportAmbientAt, static_cast<std::uint32_t>(report.ambientC));
    PutWord(payload, kReportPowerAt, static_cast<std::uint32_t>(report.powerV));
}

FrameBytes BuildStatusReport(const StatusReport& report, std::uint32_t payloadSize) {
    // The frame is sized and its header filled from the clamped value, so the announced size
    // matches the bytes that follow.
    payloadSize = std::clamp<std::uint32_t>(payloadSize, kReportWordsEnd, kMaxPayloadSize);
    FrameBytes frame(kHeaderSize + payloadSize, 0);
    PutHeader(frame, HeaderFor(kStatusReportType, payloadSize));
    PutStatusReport(std::span(frame).subspan(kHeaderSize), report);
    return frame;
}

}  // namespace tidewell
