// SPDX-License-Identifier: GPL-3.0-or-later
// The console's session record: every frame the link sends and receives, with
// its time and direction, and the console's link changes as notes, written by
// one record::SessionRecorder off the link's and the window's threads. The
// console state owns it so that it outlives the link's worker, whose tap
// feeds it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "console/dialog/link_change.h"
#include "link/frame_tap.h"
#include "record/session_recorder.h"

namespace tidewell {

// The note a link change leaves in a record ("Link connected", "Address
// applied: 127.0.0.1:1700"), and back.
using record::LinkChangeNote;
using record::LinkChangeOfNote;
using record::NotedLinkChange;

class SessionRecord {
  public:
    // clockUs: wall-clock microseconds, the same for frames and notes.
    explicit SessionRecord(record::RecorderOptions options = {},
                           std::function<std::int64_t()> clockUs = WallMicroseconds);

    // What the link's worker hands every frame to.
    FrameTap Tap();

    // "" once recording into `path`, else the operator-readable reason.
    // `linkUp` says whether the console holds a connection now, so that the
    // record starts from the link's state and not from nothing.
    std::string Start(const std::string& path, bool replaceExisting, bool linkUp);
    void Stop();
    void NoteLinkChange(LinkChange change, std::string_view detail = {});
    // The reason, once, when the writer has given up on the file; recording
    // has then stopped.
    std::optional<std::string> TakeWriteError();

    bool Recording() const { return recorder_.IsRecording(); }
    std::string FileName() const { return recorder_.FileName(); }
    const record::SessionRecorder& Recorder() const { return recorder_; }

  private:
    struct FileIdentity {
        std::uint64_t device;
        std::uint64_t inode;
    };

    std::function<std::int64_t()> clockUs_;
    record::SessionRecorder recorder_;
    // The file as Start made it, to notice when its name no longer leads to it.
    std::optional<FileIdentity> file_;
};

}  // namespace tidewell
