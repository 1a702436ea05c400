// SPDX-License-Identifier: GPL-3.0-or-later
// Speed of the protocol's hot paths, each reported as a ratio against a
// reference measured in the same run:
//  - the hex line of the output log against the straightforward snprintf rendering;
//  - assembling frames from a stream against copying the same bytes with memcpy.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "protocol/command_builders.h"
#include "protocol/frame_stream.h"
#include "protocol/message_format.h"

namespace {

using namespace tidewell;

// Built on the first call and kept. Both hex cases call this before their loops, so the build is
// not timed. The dereference needs the builder to accept the sentence; an empty optional here
// would be undefined behaviour.
const FrameBytes& NmeaFrame() {
    static const FrameBytes frame = *BuildNmeaCommand(
        1700000000,
        "$GPGGA,191631.000,2624.4248,N,08006.6738,W,2,08,1.1,10.6,M,-28.5,M,1.8,0000*76");
    return frame;
}

void HexLine(benchmark::State& state) {
    auto message = std::make_unique<SonarMessage>();
    LoadMessage(NmeaFrame(), *message);
    char text[400];
    for (auto _ : state) {
        // Set again on each pass, so that every call is offered the full 400 bytes whatever the
        // last one did with length.
        std::size_t length = sizeof text;
        FormatMessageHex(*message, static_cast<std::uint32_t>(NmeaFrame().size()), text, length);
        // Makes the text count as used, so the compiler cannot drop the formatting.
        benchmark::DoNotOptimize(text);
    }
}

void HexLineReference(benchmark::State& state) {
    auto message = std::make_unique<SonarMessage>();
    LoadMessage(NmeaFrame(), *message);
    const SonarHeader& h = message->header;
    char text[400];
    for (auto _ : state) {
        // This prefix takes 44 characters and each payload byte two more. With the closing zero,
        // 400 bytes hold at most 177 payload bytes (44 + 354 + 1 = 399); a longer sentence would
        // need a larger buffer.
        int n = std::snprintf(text, sizeof text,
                              "%.4x-%.2x-%.2x-%.4x-%.2x-%.2x-%.2x-%.2x-%.2x%.2x-%.8x | ", h.marker,
                              h.version, h.reserved1, h.messageType, h.commandType, h.subsystem,
                              h.channel, h.reserved2, h.reserved3[0], h.reserved3[1], h.size);
        for (std::uint32_t i = 0; i < h.size; ++i) {
            // n is the write position: each call starts on the closing zero of the one before.
            n += std::snprintf(text + n, sizeof text - n, "%.2x", message->payload[i]);
        }
        benchmark::DoNotOptimize(text);
    }
}

std::vector<std::uint8_t> Stream() {
    std::vector<std::uint8_t> stream;
    FrameBytes report(16 + 64);
    FrameBytes big(16 + kMaxPayloadSize);
    for (FrameBytes* f : {&report, &big}) {
        SonarHeader h{};
        h.marker = kSonarMarker;
        h.version = kSonarVersion;
        // The size field counts the payload alone: the 80-byte report carries 64. It must agree
        // with the frame's real length, or the next frame would be looked for in the wrong place.
        h.size = static_cast<std::uint32_t>(f->size() - 16);
        std::memcpy(f->data(), &h, sizeof h);
    }
    // The reports come to 1600 bytes. The first 1448-byte piece thus holds 18 whole ones (1440
    // bytes) and the first 8 bytes of the nineteenth, which splits a header between two pieces.
    for (int i = 0; i < 20; ++i) stream.insert(stream.end(), report.begin(), report.end());
    stream.insert(stream.end(), big.begin(), big.end());
    return stream;
}

void FrameAssembly(benchmark::State& state) {
    const std::vector<std::uint8_t> stream = Stream();
    // In pieces of a TCP segment's payload, so that frames straddle reads.
    constexpr std::size_t kSegment = 1448;
    // One assembler serves all passes. That works because the stream ends on a frame boundary, so
    // no partial frame is carried into the next pass.
    FrameStream frames;
    for (auto _ : state) {
        for (std::size_t at = 0; at < stream.size(); at += kSegment) {
            std::span<const std::uint8_t> rest =
                std::span(stream).subspan(at, std::min(kSegment, stream.size() - at));
            // A piece can complete several frames or none, so Take is called until it has no event
            // left before the next piece is cut.
            while (const std::optional<FrameEvent> event = frames.Take(rest)) {
                benchmark::DoNotOptimize(event->bytes.data());
            }
        }
    }
    // Both assembly cases report the same byte count per pass, so their throughput can be compared
    // directly.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(stream.size()));
}

void FrameAssemblyReference(benchmark::State& state) {
    const std::vector<std::uint8_t> stream = Stream();
    std::vector<std::uint8_t> copy(stream.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), stream.data(), stream.size());
        benchmark::DoNotOptimize(copy.data());
        // Forces the copied bytes to be written to memory, so the memcpy cannot be optimized away.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(stream.size()));
}

// Each case is registered under its function's name, and the reporter pairs a case with the same
// name plus "Reference". A new pair must also be added to the list in Finalize.
BENCHMARK(HexLine);
BENCHMARK(HexLineReference);
BENCHMARK(FrameAssembly);
BENCHMARK(FrameAssemblyReference);

// Prints each measured case as a ratio of its reference's time per iteration.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        // Keyed by name, so a later run under the same name replaces the earlier one.
        for (const Run& run : runs) times_[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        for (const char* name : {"HexLine", "FrameAssembly"}) {
            auto ours = times_.find(name);
            auto reference = times_.find(std::string(name) + "Reference");
            // A command-line filter can leave out either half of a pair; then no ratio is printed.
            // The last test avoids a division by zero.
            if (ours == times_.end() || reference == times_.end() || reference->second <= 0) {
                continue;
            }
            // A case at 50 ns against a reference at 200 ns prints 0.25, so below 1 means faster
            // than the reference. The division needs both times in the same unit.
            std::cout << name << ": " << ours->second / reference->second
                      << " x the reference's time\n";
        }
    }

  private:
    std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
