// SPDX-License-Identifier: GPL-3.0-or-later
// The console's session record: every frame the link sends and receives, with
// its time and direction, the console's link changes and the operator's marks
// as notes, written by one record::SessionRecorder off the link's and the
// window's threads. The console state owns it so that it outlives the link's
// worker, whose tap feeds it. Starting and stopping return at once: the writer
// does the file work and the console hears how it went from TakeNews.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console/dialog/link_change.h"
#include "link/frame_tap.h"
#include "record/session_recorder.h"

namespace tidewell {

// The note a link change leaves in a record ("Link connected", "Address
// applied: 127.0.0.1:1700"), and back.
using record::LinkChangeNote;
using record::LinkChangeOfNote;
using record::NotedLinkChange;

// What the writer has done, as the console thread hears it.
struct SessionRecordNews {
    enum class Kind {
        Started,     // the file is made: recording
        NotStarted,  // the file could not be made; text: why
        Failed,      // the file could no longer be written; text: why; Stopped follows
        Stopped,     // the file is closed; totals and duration say what it holds
    };
    Kind kind = Kind::Started;
    std::string text;
    record::RecordTotals totals;
    std::int64_t durationUs = 0;
};

class SessionRecord {
  public:
    // clockUs: wall-clock microseconds, the same for frames and notes.
    explicit SessionRecord(record::RecorderOptions options = {},
                           std::function<std::int64_t()> clockUs = WallMicroseconds);

    // What the link's worker hands every frame to, and the end of each burst.
    FrameTap Tap();

    // Asks for a record in `path` and returns at once; TakeNews says whether it
    // was made. `connectedSinceUs` is when the console's link came up, if it is
    // up, so that the record starts from the link's state and not from nothing.
    void Start(const std::string& path, bool replaceExisting,
               std::optional<std::int64_t> connectedSinceUs);
    // Notes the stop and asks the writer to close the file; returns at once.
    void Stop();
    void NoteLinkChange(LinkChange change, std::string_view detail = {});
    // An operator's mark made at `timeUs`.
    void NoteMark(std::int64_t timeUs, std::string_view text);
    void Note(std::string text);

    // What the writer finished since the last call, in order; the console
    // thread's. A file the writer could no longer write is stopped here.
    std::vector<SessionRecordNews> TakeNews();
    // Runs on the writer's thread whenever news is waiting (a wake for the
    // console thread); set before the first Start.
    void SetNewsWake(std::function<void()> wake);

    // From Start until Stop, or until the file could not be made or written.
    bool Recording() const { return recorder_.IsRecording(); }
    std::string FileName() const { return recorder_.FileName(); }
    // When the record was asked for, on the record's clock.
    std::int64_t StartedUs() const { return startedUs_; }
    std::int64_t NowUs() const { return clockUs_(); }
    const record::SessionRecorder& Recorder() const { return recorder_; }
    // What the last record held once closed.
    const std::optional<SessionRecordNews>& LastStopped() const { return lastStopped_; }

  private:
    void Tell(SessionRecordNews news);

    std::function<std::int64_t()> clockUs_;
    std::int64_t startedUs_ = 0;
    std::optional<SessionRecordNews> lastStopped_;

    std::mutex newsMutex_;  // news_: the writer adds, the console thread takes
    std::vector<SessionRecordNews> news_;
    std::function<void()>
        wake_;  // the console thread sets, the writer calls; both under newsMutex_
    // Last, so that it goes first: its writer may still tell of a stop while it
    // ends, and the news, its lock and the wake must outlive that.
    record::SessionRecorder recorder_;
};

}  // namespace tidewell
