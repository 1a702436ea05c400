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

class RecordWriter;

// Frames go through a bounded queue to a writer thread: a full queue counts the
// frame as not recorded and never blocks the caller, and the record says how
// many were not recorded and where. Blocks are written whole and handed to the
// kernel at least every flushEvery, so a record cut by kill -9 still opens.
class SessionRecorder {
  public:
    explicit SessionRecorder(RecorderOptions options = {});
    ~SessionRecorder();  // stops
    SessionRecorder(const SessionRecorder&) = delete;
    SessionRecorder& operator=(const SessionRecorder&) = delete;

    // "" on success, else an operator-readable reason. Creates the file with
    // O_CREAT|O_EXCL (mode 0666, the umask applies), or replaces an existing one
    // only when replaceExisting is true.
    std::string Start(const std::string& path, bool replaceExisting);
    void Stop();  // drains the queue, closes the file
    bool IsRecording() const;
    std::string FileName() const;
    std::uint64_t FramesRecorded() const;
    std::uint64_t FramesNotRecorded() const;
    // Set once when the writer stopped recording on a write error (disk full,
    // folder removed); returns it once, then nothing.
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
