// SPDX-License-Identifier: GPL-3.0-or-later
// Runs arbitrary input through both of tidewell-decode's paths. The raw path
// cuts it into frames, fed whole and in pieces the fuzzer chooses; both must
// report the same events, which must cover the input end to end without a gap.
// Every frame is described and rendered as text and JSON, and its hex log line
// must read back to the same bytes. The hex path reads the input as lines, fed
// whole and in pieces.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "decode/hex_input.h"
#include "decode/hex_line.h"
#include "decode/render.h"
#include "protocol/frame_stream.h"
#include "protocol/message_format.h"

namespace {

using namespace tidewell;
using namespace tidewell::decode;

void Render(std::span<const std::uint8_t> frame) {
    const FrameDescription description = Describe(frame);
    std::string out;
    AppendText(description, Origin{}, frame.size(), out);
    AppendJson(description, Origin{}, frame.size(), out);
    if (out.empty() || out.back() != '\n') std::abort();
}

void CheckHexRoundTrip(std::span<const std::uint8_t> frame) {
    static auto message = std::make_unique<SonarMessage>();
    LoadMessage(frame, *message);
    std::string text(2 * frame.size() + 13, '\0');
    std::size_t length = text.size();
    FormatMessageHex(*message, static_cast<std::uint32_t>(frame.size()), text.data(), length);
    text.resize(length);
    const HexLineResult back = ParseHexLine(text);
    if (!back.error.empty()) std::abort();
    if (!std::equal(back.frame.begin(), back.frame.end(), frame.begin(), frame.end())) {
        std::abort();
    }
}

std::vector<std::string> Split(std::span<const std::uint8_t> input, std::size_t piece, bool check) {
    std::vector<std::string> events;
    std::uint64_t covered = 0;  // where the last frame or skip ended
    auto note = [&](const FrameEvent& e) {
        events.push_back(std::to_string(static_cast<int>(e.kind)) + "@" + std::to_string(e.offset) +
                         ":" + std::to_string(e.length));
        if (e.offset + e.length > input.size()) std::abort();
        // A bad header is followed by a skip that starts where it does.
        if (e.kind == FrameEvent::Kind::BadHeader) return;
        if (e.offset != covered) std::abort();
        covered = e.offset + e.length;
        if (e.kind == FrameEvent::Kind::Frame) {
            if (e.bytes.size() != e.length) std::abort();
            if (check) {
                Render(e.bytes);
                CheckHexRoundTrip(e.bytes);
            }
        }
    };
    FrameStream stream;
    for (std::size_t at = 0; at < input.size(); at += piece) {
        std::span<const std::uint8_t> bytes = input.subspan(at, std::min(piece, input.size() - at));
        while (const std::optional<FrameEvent> event = stream.Take(bytes)) note(*event);
    }
    if (const std::optional<FrameEvent> end = stream.Finish()) note(*end);
    if (covered != input.size()) std::abort();
    return events;
}

std::vector<std::string> HexLines(std::string_view text, std::size_t piece) {
    constexpr std::size_t kLongest = 300;
    std::vector<std::string> lines;
    HexInput input(kLongest, [&](const HexInputLine& line) {
        if (line.text.size() > kLongest) std::abort();
        lines.push_back(std::to_string(line.number) + (line.tooLong ? "!" : ":") +
                        std::to_string(line.end) + ":" + std::string(line.text));
        if (line.tooLong) return;
        const HexLineResult result = ParseHexLine(line.text);
        if (result.error.empty()) {
            Render(result.frame);
        } else if (!result.frame.empty()) {
            std::abort();
        }
    });
    for (std::size_t at = 0; at < text.size(); at += piece) input.Feed(text.substr(at, piece));
    input.Finish();
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte chooses the size of the pieces the stream arrives in.
    const std::size_t piece = std::size_t{data[0]} + 1;
    const std::span<const std::uint8_t> input(data + 1, size - 1);
    if (Split(input, input.size() + 1, true) != Split(input, piece, false)) std::abort();

    // The hex path: lines cut whole and in pieces must agree; a short bound on a
    // line's length brings in refused lines too.
    const std::string_view text(reinterpret_cast<const char*>(input.data()), input.size());
    if (HexLines(text, text.size() + 1) != HexLines(text, piece)) std::abort();
    return 0;
}
