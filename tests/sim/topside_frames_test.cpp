// SPDX-License-Identifier: GPL-3.0-or-later
// The replay's frames of the topside program, against the frame stream and
// the decoder on the same captures: all three must find the same frames and
// pass over the same bytes, and the replay must serve every report it finds.
#include "sim/topside_frames.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "decode/capture_streams.h"
#include "protocol/command_builders.h"
#include "protocol/frame_stream.h"
#include "protocol/status_report.h"
#include "record/capture_reader.h"
#include "record/pcapng_blocks.h"
#include "sim/replay.h"
#include "support/capture_builder.h"
#include "support/hex_bytes.h"

namespace tidewell::simtest {
namespace {

// Lays the same byte segments out twice, once in memory and once as a TCP conversation in a
// temporary capture file, and compares what different readers make of them. Cases() supplies the
// segments with hand-counted totals; ByFrameStream, checked against those totals, then becomes the
// expected value for ByDecoder and ByReplayFrames, which read the file TempCapture wrote. The
// three return a Found, so frames and skipped bytes compare directly. Two further tests take the
// replay to the end of its reports and give it a stream with a hole. Captures must be written
// before a reader opens them and unlinked after the reading is done.
constexpr std::int64_t kStartUs = 1765843200LL * 1000000;

// The activity value is what sets one report apart from another, so a comparison of whole frames
// also shows a lost, repeated or reordered report.
FrameBytes Report(std::uint32_t activity) {
    StatusReport sample;
    sample.activity = activity;
    sample.powerV = 23;
    return BuildStatusReport(sample);
}

// What the topside program sent, segment by segment.
struct CaptureCase {
    const char* name;
    std::vector<FrameBytes> segments;
    std::size_t frames;     // whole frames among them
    std::uint64_t skipped;  // bytes that were no frame
};

std::vector<CaptureCase> Cases() {
    const FrameBytes one = Report(1), two = Report(2), three = Report(3);
    // Sixteen bytes whose first two are 16 01, where the report header in capture_cases.cpp starts
    // 01 16. The decoders must pass over the whole of it.
    const FrameBytes bad = test::Bytes("16 01 0B 00 29 00 00 00 00 00 00 00 40 00 00 00");
    // Joins parts into one segment, so a case can choose which frames share a TCP packet and where
    // one is cut.
    auto concat = [](std::initializer_list<FrameBytes> parts) {
        FrameBytes all;
        for (const FrameBytes& part : parts) all.insert(all.end(), part.begin(), part.end());
        return all;
    };
    return {
        {"one stray byte, then three reports",
         {concat({test::Bytes("EE"), one, two, three})},
         3,
         1},
        {"the stray byte and the reports in segments of their own",
         {test::Bytes("EE"), one, two, three},
         3,
         1},
        {"a bad header between reports, cut across segments",
         {concat({one, FrameBytes(bad.begin(), bad.begin() + 7)}),
          concat({FrameBytes(bad.begin() + 7, bad.end()), test::Bytes("AA 01"), two}), three},
         3,
         18},
        {"reports and a clock frame, one report in two pieces",
         {one, FrameBytes(two.begin(), two.begin() + 20),
          concat({FrameBytes(two.begin() + 20, two.end()), BuildTimeCommand(1765843201)}), three},
         4,
         0},
    };
}

class TempCapture {
  public:
    // Sends a status request before each segment, so both directions carry data and a reader has
    // to tell them apart. The clock steps 1000 us per packet: four segments give sends at +1000 to
    // +8000 and the close at +9000. The empty file that mkstemp leaves is overwritten by
    // WriteFile.
    explicit TempCapture(const CaptureCase& c) {
        // mkstemp replaces the X's in place, so this has to be a writable array, and path_ can be
        // set just after the call.
        char pattern[] = "/tmp/tidewell-topside-frames-XXXXXX";
        const int fd = mkstemp(pattern);
        if (fd >= 0) ::close(fd);
        path_ = pattern;
        test::CaptureBuilder capture(test::CaptureFormat::Pcap, record::pcapng::kLinkEthernet);
        test::TcpSession tcp(capture, 41000);
        tcp.Open(kStartUs);
        std::int64_t at = kStartUs;
        for (const FrameBytes& segment : c.segments) {
            tcp.Send(true, BuildStatusRequest(), at += 1000);
            tcp.Send(false, segment, at += 1000);
        }
        tcp.Close(at += 1000);
        capture.WriteFile(path_);
    }
    // The file goes when the object leaves scope, so the object has to outlive the readers of
    // Path().
    ~TempCapture() { ::unlink(path_.c_str()); }
    const std::string& Path() const { return path_; }

  private:
    std::string path_;
};

// What one reader made of the topside program's bytes: frames in stream order, and the count of
// bytes that belonged to none.
struct Found {
    std::vector<FrameBytes> frames;
    std::uint64_t skipped = 0;
};

// The frame stream over the topside program's bytes, laid end to end.
Found ByFrameStream(const CaptureCase& c) {
    Found found;
    FrameStream stream;
    auto note = [&](const FrameEvent& event) {
        if (event.kind == FrameEvent::Kind::Frame) {
            found.frames.emplace_back(event.bytes.begin(), event.bytes.end());
        }
        if (event.kind == FrameEvent::Kind::Skipped) found.skipped += event.length;
    };
    // One stream takes all the segments in turn. It keeps the start of a frame cut at a segment's
    // end, so a new stream per segment would break the cases that split a report.
    for (const FrameBytes& segment : c.segments) {
        std::span<const std::uint8_t> bytes(segment);
        while (const std::optional<FrameEvent> event = stream.Take(bytes)) note(*event);
    }
    // The end of input can settle bytes the stream was still holding, so a last event is counted
    // too.
    if (const std::optional<FrameEvent> end = stream.Finish()) note(*end);
    return found;
}

// As tidewell-decode reads a capture.
Found ByDecoder(const std::string& path) {
    Found found;
    std::string error;
    auto reader = record::CaptureReader::Open(path, kTopsidePort, error);
    EXPECT_TRUE(reader) << error;
    // EXPECT_TRUE lets the function run on, and ASSERT_TRUE cannot be used where a value is
    // returned. An empty result makes the caller's comparison fail without touching a null reader.
    if (!reader) return found;
    decode::CaptureStreams streams(
        [&](const FrameEvent& event, const decode::CaptureOrigin& at) {
            // The capture also holds the status requests TempCapture sent the other way. Without
            // this test they would be counted as frames and no case would match.
            if (at.direction != record::Direction::FromTopside) return;
            if (event.kind == FrameEvent::Kind::Frame) {
                found.frames.emplace_back(event.bytes.begin(), event.bytes.end());
            }
            if (event.kind == FrameEvent::Kind::Skipped) found.skipped += event.length;
        },
        [](const record::RecordNote&) {});
    for (record::CaptureItem item; reader->Next(item);) streams.Take(item);
    // Settles what is still held once the last item is in; the counts are complete after this
    // call.
    streams.Finish();
    return found;
}

// As the replay reads it.
Found ByReplayFrames(const std::string& path) {
    Found found;
    std::string error;
    auto reader = record::CaptureReader::Open(path, kTopsidePort, error);
    EXPECT_TRUE(reader) << error;
    if (!reader) return found;
    sim::TopsideFrames frames(std::move(reader));
    while (std::optional<sim::RecordedFrame> next = frames.Next()) {
        // Has to come before the next line, which moves the frame's bytes away.
        EXPECT_EQ(next->messageType, ReadHeader(next->frame).messageType);
        found.frames.push_back(std::move(next->frame));
    }
    EXPECT_TRUE(frames.Problem().empty()) << frames.Problem();
    // These captures have no holes. Unrecognised bytes belong in SkippedBytes, and bytes missing
    // from the capture in LostBytes.
    EXPECT_EQ(frames.LostBytes(), 0u);
    found.skipped = frames.SkippedBytes();
    return found;
}

// The hand counts guard the reference itself, so three readers that agree on a wrong answer still
// fail. In the bad-header case 16 header bytes and AA 01 give 18 skipped; in the last case three
// reports and the clock frame give 4 frames.
TEST(TopsideFrames, TheReplayAndTheDecoderFindWhatTheFrameStreamFinds) {
    for (const CaptureCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        const TempCapture capture(c);
        const Found expected = ByFrameStream(c);
        EXPECT_EQ(expected.frames.size(), c.frames);
        EXPECT_EQ(expected.skipped, c.skipped);
        const Found decoded = ByDecoder(capture.Path());
        EXPECT_EQ(decoded.frames, expected.frames);
        EXPECT_EQ(decoded.skipped, expected.skipped);
        const Found replayed = ByReplayFrames(capture.Path());
        EXPECT_EQ(replayed.frames, expected.frames);
        EXPECT_EQ(replayed.skipped, expected.skipped);
    }
}

TEST(TopsideFrames, TheReplayServesEveryReportAfterAStrayByte) {
    // Copies the case out, since the vector Cases() returns is gone at the end of this statement.
    const CaptureCase c = Cases().front();
    const TempCapture capture(c);
    const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(devNull, 0);
    {
        // The log writes to devNull, so the enclosing block ends the log and the replay before the
        // descriptor is closed.
        sim::SimLog log(devNull, devNull);
        std::string error;
        const std::unique_ptr<sim::Replay> replay =
            sim::Replay::Open(capture.Path(), 1.0, log, error);
        ASSERT_TRUE(replay) << error;
        for (std::uint32_t activity : {1u, 2u, 3u}) {
            const std::optional<FrameBytes> report = replay->NextReport();
            ASSERT_TRUE(report) << "report " << activity;
            EXPECT_EQ(*report, Report(activity));
        }
        // After the third report the replay gives nothing; it does not start over.
        EXPECT_FALSE(replay->NextReport());
    }
    ::close(devNull);
}

// Bytes 10 to 29 of the first report are left out, while the sequence numbers still count them.
// The reader can therefore see a hole of 20 bytes, and must drop the report instead of joining its
// two ends into a short frame.
TEST(TopsideFrames, AFrameThatLostBytesInTheCaptureIsDroppedNotSentShort) {
    const FrameBytes one = Report(1), two = Report(2);
    char pattern[] = "/tmp/tidewell-topside-frames-XXXXXX";
    const int fd = mkstemp(pattern);
    ASSERT_GE(fd, 0);
    ::close(fd);
    const std::string path = pattern;
    test::CaptureBuilder capture(test::CaptureFormat::Pcap, record::pcapng::kLinkEthernet);
    test::TcpSession tcp(capture, 41000);
    tcp.Open(kStartUs);
    // The first report's middle never made it into the capture.
    tcp.SendAt(false, 0, std::span(one).first(10), kStartUs + 1000);
    tcp.SendAt(false, 30, std::span(one).subspan(30), kStartUs + 2000);
    // Placed at the first report's full length, as if nothing were missing, so the hole stays
    // inside the first report and the second is whole.
    tcp.SendAt(false, static_cast<std::uint32_t>(one.size()), two, kStartUs + 3000);
    tcp.Close(kStartUs + 4000);
    capture.WriteFile(path);

    std::string error;
    sim::TopsideFrames frames(record::CaptureReader::Open(path, kTopsidePort, error));
    std::vector<FrameBytes> found;
    while (std::optional<sim::RecordedFrame> next = frames.Next()) found.push_back(next->frame);
    ::unlink(path.c_str());
    EXPECT_EQ(found, std::vector<FrameBytes>{two});
    EXPECT_EQ(frames.LostBytes(), 20u);
}

}  // namespace
}  // namespace tidewell::simtest
