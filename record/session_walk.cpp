// SPDX-License-Identifier: GPL-3.0-or-later
#include "record/session_walk.h"

#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include "protocol/frame_stream.h"
#include "protocol/sonar_message.h"
#include "record/capture_reader.h"

namespace tidewell::record {
namespace {

// A console record holds one whole frame a chunk; a capture holds the stream
// in pieces of any size. One frame stream per direction of each conversation
// serves both.
class FrameSorter {
  public:
    // Keeps a reference, not a copy: the visitor has to outlive the sorter.
    explicit FrameSorter(const SessionVisitor& visit) : visit_(visit) {}

    void Take(const StreamChunk& chunk) {
        // Looking the key up creates the stream on the first chunk, and again if a chunk of the
        // conversation comes after its End.
        FrameStream& frames = streams_[{chunk.conversation, chunk.direction}];
        // A frame that lost bytes in the capture is dropped, not shown short.
        if (chunk.missingBefore > 0) frames.Reset();
        std::span<const std::uint8_t> rest(chunk.bytes);
        while (const std::optional<FrameEvent> event = frames.Take(rest)) {
            // Events of other kinds are passed over and do not count as frames.
            if (event->kind == FrameEvent::Kind::Frame) {
                Keep(chunk.direction, chunk.timeUs, event->header.messageType, event->bytes);
            }
        }
    }

    // A conversation that ended takes its streams along.
    void End(std::uint32_t conversation) {
        streams_.erase({conversation, Direction::ToTopside});
        streams_.erase({conversation, Direction::FromTopside});
    }

    bool Found() const { return frames_ > 0; }
    std::uint64_t Frames() const { return frames_; }

  private:
    // Counts each frame before filtering, so a file with nothing but status requests still counts
    // as a session. From the topside only status reports reach the visitor; towards it, everything
    // but status requests does. Unset callbacks are skipped.
    void Keep(Direction direction, std::int64_t timeUs, std::uint16_t type,
              std::span<const std::uint8_t> frame) {
        ++frames_;
        if (direction == Direction::FromTopside) {
            if (type == kStatusReportType && visit_.report) visit_.report(timeUs, frame);
            return;
        }
        if (type != kStatusRequestType && visit_.command) visit_.command(timeUs, frame);
    }

    const SessionVisitor& visit_;
    std::map<std::pair<std::uint32_t, Direction>, FrameStream> streams_;
    std::uint64_t frames_ = 0;
};

}  // namespace

std::string WalkSession(const std::string& path, std::uint16_t port, const SessionVisitor& visit,
                        const std::atomic<bool>* cancelled) {
    std::string error;
    const std::unique_ptr<CaptureReader> reader = CaptureReader::Open(path, port, error);
    if (!reader) return error;
    FrameSorter frames(visit);
    bool noted = false;
    CaptureItem item;
    while (reader->Next(item)) {
        // A cancelled walk returns the same empty string as a complete one, so the caller has to
        // look at its own flag. Relaxed order is enough, as the flag guards no other data here.
        if (cancelled != nullptr && cancelled->load(std::memory_order_relaxed)) return {};
        if (const auto* chunk = std::get_if<StreamChunk>(&item)) {
            frames.Take(*chunk);
        } else if (const auto* note = std::get_if<RecordNote>(&item)) {
            // Set even without a note callback: a file of notes alone is not reported as empty.
            noted = true;
            if (visit.note) visit.note(*note);
        } else if (const auto* end = std::get_if<ConversationEnd>(&item)) {
            frames.End(end->conversation);
        }
    }
    if (!frames.Found() && !noted) {
        return reader->Error().empty() ? "The file holds no frames of a session." : reader->Error();
    }
    // An early end goes to visit.cut and the walk still returns an empty string: the frames read
    // before it have been handled already.
    if (const std::string why = reader->EndsEarly(frames.Frames()); !why.empty() && visit.cut) {
        visit.cut(why);
    }
    return {};
}

}  // namespace tidewell::record
