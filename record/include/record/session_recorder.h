// SPDX-License-Identifier: GPL-3.0-or-later
// Writes the console's session record: a pcapng file with one interface of the
// exported-PDU link type whose records name the "tidewell" dissector and carry
// the direction (console / topside program), so that Wireshark opens it with the
// installed dissector and no settings. Notes are records of their own, each
// with its text as the record's comment.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "record/record_types.h"

namespace tidewell::record {

struct RecorderOptions {
    // Encoded records not yet handed to the kernel, in bytes: a frame that
    // would go past is not recorded. 8 MB rides out a disk's pause of a tenth
    // of a second under a flood of small frames.
    std::size_t queueBytes = 8 * 1024 * 1024;
    std::chrono::milliseconds flushEvery{500};
};

// What a record holds once its file is closed.
struct RecordTotals {
    std::string fileName;
    std::uint64_t framesRecorded = 0;
    std::uint64_t framesNotRecorded = 0;
    std::uint64_t bytes = 0;
};

class RecordWriter;
class FrameBatch;

// Frames are encoded straight into the writer's buffer, bounded by queueBytes:
// a full buffer counts the frame as not recorded and never blocks the caller,
// and the record says how many were not recorded and where. The writer thread
// wakes once a large write has gathered, or at flushEvery, and hands whole
// blocks to the kernel, so a record cut by kill -9 still opens.
// The writer thread does all the file work: it opens the file and writes its
// header, drains the queue and closes the file, and checks, at every flush,
// that the file's name still leads to the file it writes.
class SessionRecorder {
  public:
    explicit SessionRecorder(RecorderOptions options = {});
    ~SessionRecorder();  // stops, and waits for the writer to close the file
    SessionRecorder(const SessionRecorder&) = delete;
    SessionRecorder& operator=(const SessionRecorder&) = delete;

    // Run on the writer thread when its file work is done.
    using Started = std::function<void(const std::string& problem)>;  // "" once recording
    using Stopped = std::function<void(const RecordTotals& totals)>;

    // Asks the writer to create the file with O_CREAT|O_EXCL (mode 0666, the
    // umask applies), or to replace an existing one only when replaceExisting
    // is true, and to write its header. Returns at once: frames and notes given
    // from now on go into this record; `started` says whether it could be made
    // ("" or an operator-readable reason). A recording still running is stopped first.
    void StartAsync(const std::string& path, bool replaceExisting, Started started = {});
    // Asks the writer to drain the queue and close the file; returns at once.
    // `stopped` runs once the file is closed (at once when nothing records).
    void StopAsync(Stopped stopped = {});
    // The same, waiting for the writer: for programs without a window.
    std::string Start(const std::string& path, bool replaceExisting);
    void Stop();

    // From a start request until a stop request or a failure.
    bool IsRecording() const;
    std::string FileName() const;
    std::uint64_t FramesRecorded() const;
    std::uint64_t FramesNotRecorded() const;
    std::uint64_t BytesWritten() const;
    // Free bytes on the record's file system, as the writer last saw them.
    std::uint64_t FreeBytes() const;
    // Set once when the writer stopped recording on a write error (disk full,
    // the file or its folder removed); returns it once, then nothing.
    std::optional<std::string> TakeWriteError();

    // Any thread, never blocks, cheap when not recording. A thread that gives
    // many frames at a time gives them through a FrameBatch instead.
    void RecordFrame(Direction direction, std::int64_t timeUs, std::span<const std::uint8_t> frame);
    void NoteEvent(std::int64_t timeUs, std::string text);

    // "tidewell-YYYYMMDD-HHMMSS.pcapng", local time.
    static std::string DefaultFileName(std::time_t now);

  private:
    friend class FrameBatch;

    const RecorderOptions options_;
    std::unique_ptr<RecordWriter> writer_;
};

// Frames from one thread, encoded as they come into a buffer of the batch's
// own and handed to the writer together by Hand: one lock and at most one wake
// of the writer for a burst, where RecordFrame takes the lock for every frame.
// Frames are recorded as of their Hand: a recording stopped before it leaves
// them out, as it does frames given after the stop, and so does a batch
// destroyed before its Hand. One thread at a time; the recorder outlives the
// batch's last call.
class FrameBatch {
  public:
    explicit FrameBatch(SessionRecorder& recorder) : recorder_(recorder) {}
    FrameBatch(const FrameBatch&) = delete;
    FrameBatch& operator=(const FrameBatch&) = delete;

    // Cheap when not recording; hands the batch on by itself once a large
    // write of it has gathered.
    void Add(Direction direction, std::int64_t timeUs, std::span<const std::uint8_t> frame);
    void Hand();

  private:
    SessionRecorder& recorder_;
    std::string encoded_;
    std::uint64_t frames_ = 0;
};

}  // namespace tidewell::record
