// SPDX-License-Identifier: GPL-3.0-or-later
// Any bytes read as a capture or record, as tidewell-decode reads one: the
// reader must end (cleanly or with a short error), never hand out more stream
// bytes than the input holds (each byte of a TCP stream once), and every frame
// cut from its streams is described and rendered.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "decode/capture_streams.h"
#include "decode/render.h"
#include "record/capture_reader.h"

namespace {

using namespace tidewell;

// An input already at its end: the whole capture is handed over as read.
int EmptyInput() {
    static const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    const std::uint16_t port = size > 0 && data[0] & 1 ? 1800 : 1700;
    std::string error;
    auto reader = record::CaptureReader::FromFd(EmptyInput(), "fuzz", port, input, error);
    if (!reader) {
        if (error.empty()) std::abort();
        return 0;
    }
    if (!record::CaptureReader::LooksLikeCapture(input)) std::abort();
    std::uint64_t streamBytes = 0;
    decode::CaptureStreams streams(
        [](const FrameEvent& event, const decode::CaptureOrigin& at) {
            if (event.kind != FrameEvent::Kind::Frame) return;
            std::string out;
            const decode::Origin origin{.frame = at.frame,
                                        .offset = event.offset,
                                        .fromCapture = true,
                                        .timeUs = at.timeUs,
                                        .direction = at.direction,
                                        .conversation = at.conversation};
            const FrameDescription description = Describe(event.bytes);
            decode::AppendText(description, origin, event.bytes.size(), out);
            decode::AppendJson(description, origin, event.bytes.size(), out);
        },
        [](const record::RecordNote& note) {
            std::string out;
            decode::AppendNoteText({}, note.timeUs, note.text, out);
            decode::AppendNoteJson({}, note.timeUs, note.text, out);
        });
    for (record::CaptureItem item; reader->Next(item);) {
        if (const auto* chunk = std::get_if<record::StreamChunk>(&item)) {
            if (chunk->bytes.empty()) std::abort();
            streamBytes += chunk->bytes.size();
        }
        streams.Take(item);
    }
    streams.Finish();
    if (streamBytes > size) std::abort();
    return 0;
}
