// SPDX-License-Identifier: GPL-3.0-or-later
// Any bytes, cut into frames as the simulator cuts them, drive its sonar
// model; after each frame the status report must hold words within the ranges
// the model documents. Each frame's reserved2 byte moves the model's clock on
// by that many seconds, so that rates, lags and drifts get exercised too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "protocol/frame_stream.h"
#include "protocol/sonar_message.h"
#include "sim/sonar_model.h"

namespace {

using namespace tidewell;

constexpr std::uint32_t kFuzzMaxPayload = 4096;
constexpr std::size_t kReserved2At = 9;

void Check(bool holds) {
    if (!holds) std::abort();
}

void CheckWords(const StatusReport& s, std::uint32_t previousActivity, bool activityReset) {
    Check(s.powerV >= 19 && s.powerV <= 24);
    Check(s.ambientC >= 17 && s.ambientC <= 20);
    Check(s.bottleC - s.ambientC >= 1 && s.bottleC - s.ambientC <= 15);
    Check(s.error >= 0 && s.error <= 15);
    Check(s.overflow >= 0);
    Check(activityReset || s.activity >= previousActivity);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    sim::SonarModel model;
    FrameStream frames(kFuzzMaxPayload);
    std::span<const std::uint8_t> rest(data, size);
    std::chrono::milliseconds now{0};
    std::uint32_t activity = 0;
    while (const std::optional<FrameEvent> event = frames.Take(rest)) {
        if (event->kind != FrameEvent::Kind::Frame) continue;
        const std::span<const std::uint8_t> frame = event->bytes;
        now += std::chrono::seconds(frame[kReserved2At]);
        const bool topsideReset =
            event->header.messageType == kResetType && event->header.subsystem == kTopsideProgram;
        model.Apply(frame, now, 1700000000);
        const StatusReport sample = model.Sample(now);
        CheckWords(sample, activity, topsideReset);
        activity = sample.activity;
    }
    return 0;
}
