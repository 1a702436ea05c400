// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/status_model.h"

#include <algorithm>

namespace tidewell::sim {

FrameBytes BuildStatusReport(const StatusSample& sample, std::uint32_t payloadSize) {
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

}  // namespace tidewell::sim
