// SPDX-License-Identifier: GPL-3.0-or-later
// A look at every frame that crosses the link, for whoever keeps a record of
// the session. The link knows nothing of what is done with the frames: it
// hands each one over on the worker thread, whole, with the wall-clock time
// it crossed.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

namespace tidewell {

enum class TapDirection : std::uint8_t {
    Sent,      // console to topside program: handed whole to the transport
    Received,  // topside program to console: accepted whole by the frame checks
};

// Microseconds since 1970 on the system's wall clock.
std::int64_t WallMicroseconds();

struct FrameTap {
    // Called on the worker thread with the frame's header and payload, valid
    // only during the call. It must return at once and never wait (a queue
    // that drops when full, not one that blocks): the worker sends and reads
    // nothing while it runs.
    std::function<void(TapDirection direction, std::int64_t timeUs,
                       std::span<const std::uint8_t> frame)>
        onFrame;
    // Called on the worker thread once it has given onFrame every frame of a
    // burst of reads, and after each frame it sent: a tap that gathers frames
    // hands them on here, once per burst rather than once per frame. Optional;
    // the same rules as onFrame.
    std::function<void()> onBurstEnd;
    // Where the times come from; a test may hold its own.
    std::function<std::int64_t()> clockUs = WallMicroseconds;

    explicit operator bool() const { return static_cast<bool>(onFrame); }
};

}  // namespace tidewell
