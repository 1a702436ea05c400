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
    std::size_t queueFrames = 4096;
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

// Frames go through a bounded queue to a writer thread: a full queue counts the
// frame as not recorded and never blocks the caller, and the record says how
// many were not recorded and where. Blocks are written whole and handed to the
// kernel at least every flushEvery, so a record cut by kill -9 still opens.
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

    // Any thread, never blocks, cheap when not recording.
    void RecordFrame(Direction direction, std::int64_t timeUs, std::span<const std::uint8_t> frame);
    void NoteEvent(std::int64_t timeUs, std::string text);

    // "tidewell-YYYYMMDD-HHMMSS.pcapng", local time.
    static std::string DefaultFileName(std::time_t now);

  private:
    const RecorderOptions options_;
    std::unique_ptr<RecordWriter> writer_;
};

}  // namespace tidewell::record
