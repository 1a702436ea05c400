// SPDX-License-Identifier: GPL-3.0-or-later
#include "console/history/record_history.h"

#include <map>
#include <memory>
#include <utility>
#include <variant>

#include "console/history/console_history.h"
#include "console/session_record/session_record.h"
#include "protocol/frame_reader.h"
#include "record/capture_reader.h"

namespace tidewell {
namespace {

HistoryTime Milliseconds(std::int64_t timeUs) {
    return timeUs / 1000;
}

// A console record holds one whole frame a chunk; a capture holds the stream
// in pieces of any size. One frame reader per direction of each conversation
// serves both.
class FrameSorter {
  public:
    explicit FrameSorter(StatusHistory& into) : into_(into) {}

    void Take(const record::StreamChunk& chunk) {
        FrameReader& reader = readers_[{chunk.conversation, chunk.direction}];
        std::span<const std::uint8_t> rest(chunk.bytes);
        while (!rest.empty()) {
            std::size_t consumed = 0;
            const FrameVerdict verdict = reader.Feed(rest, consumed);
            rest = rest.subspan(consumed);
            if (verdict == FrameVerdict::Accepted) {
                Keep(chunk.direction, Milliseconds(chunk.timeUs), reader.Header().messageType,
                     reader.Frame());
            } else if (verdict != FrameVerdict::NeedMore) {
                // The console would have dropped this connection: so does its history.
                reader.Reset();
                return;
            }
        }
    }

    bool Found() const { return found_; }

  private:
    void Keep(record::Direction direction, HistoryTime time, std::uint16_t type,
              std::span<const std::uint8_t> frame) {
        found_ = true;
        if (direction == record::Direction::FromTopside) {
            if (type == kStatusReportType) into_.AddStatus(SampleFromFrame(time, frame));
            return;
        }
        // As live: the status poll is implied by the reports themselves.
        if (type != kStatusRequestType) into_.AddCommand(time, frame);
    }

    StatusHistory& into_;
    std::map<std::pair<std::uint32_t, record::Direction>, FrameReader> readers_;
    bool found_ = false;
};

}  // namespace

std::string ReadRecordHistory(const std::string& path, StatusHistory& into, std::uint16_t port) {
    std::string error;
    const std::unique_ptr<record::CaptureReader> reader =
        record::CaptureReader::Open(path, port, error);
    if (!reader) return error;
    FrameSorter frames(into);
    bool noted = false;
    record::CaptureItem item;
    while (reader->Next(item)) {
        if (const auto* chunk = std::get_if<record::StreamChunk>(&item)) {
            frames.Take(*chunk);
        } else if (const auto* note = std::get_if<record::RecordNote>(&item)) {
            // Other notes (frames not recorded) are for a reader of the record.
            if (const std::optional<NotedLinkChange> change = LinkChangeOfNote(note->text)) {
                into.AddLinkEvent(Milliseconds(note->timeUs), HistoryEventOf(change->change),
                                  change->detail);
                noted = true;
            }
        }
    }
    // A file cut short still shows what it holds.
    if (!frames.Found() && !noted) {
        return reader->Error().empty() ? "The file holds no frames of a session." : reader->Error();
    }
    return {};
}

}  // namespace tidewell
