// SPDX-License-Identifier: GPL-3.0-or-later
// The session recorder's records read back with the capture reader: frames and
// notes in order with their times and directions, one at a time and in
// batches; the file's creation rules; a write error reported once; a full
// buffer counted and noted; a record cut by kill -9 still read.
#include "record/session_recorder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "protocol/command_builders.h"
#include "protocol/wire_bytes.h"
#include "record/capture_reader.h"
#include "record/pcapng_blocks.h"
#include "record_items.h"
#include "support/hex_bytes.h"
#include "support/wait_until.h"

namespace tidewell::test {
namespace {

using record::Direction;
using record::RecorderOptions;
using record::SessionRecorder;

namespace fs = std::filesystem;

class Recording : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() / ("session-recorder-" + std::to_string(::getpid()));
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    std::string PathOf(const std::string& name) const { return (folder_ / name).string(); }

    static ReadBack ReadRecord(const std::string& path) {
        std::string error;
        auto reader = record::CaptureReader::Open(path, 1700, error);
        EXPECT_TRUE(reader) << error;
        return reader ? ReadAll(*reader) : ReadBack{};
    }

    fs::path folder_;
};

TEST_F(Recording, FramesAndNotesComeBackInOrderWithTimesAndDirections) {
    const std::string path = PathOf("round-trip.pcapng");
    const FrameBytes request = BuildStatusRequest();
    FrameBytes report = Bytes("01 16 0B 00 29 00 00 00 00 00 00 00 40 00 00 00");
    report.resize(80, 0x5A);
    SessionRecorder recorder;
    ASSERT_EQ(recorder.Start(path, false), "");
    EXPECT_TRUE(recorder.IsRecording());
    EXPECT_EQ(recorder.FileName(), path);
    recorder.NoteEvent(1'765'000'000'000'000, "connected to 127.0.0.1:1700");
    recorder.RecordFrame(Direction::ToTopside, 1'765'000'000'000'100, request);
    recorder.RecordFrame(Direction::FromTopside, 1'765'000'000'003'250, report);
    recorder.NoteEvent(1'765'000'004'000'000, "link dropped by the watchdog");
    recorder.Stop();
    EXPECT_FALSE(recorder.IsRecording());
    EXPECT_EQ(recorder.FramesRecorded(), 2u);
    EXPECT_EQ(recorder.FramesNotRecorded(), 0u);

    const ReadBack back = ReadRecord(path);
    EXPECT_EQ(back.error, "");
    ASSERT_EQ(back.items.size(), 4u);
    const auto& connected = std::get<record::RecordNote>(back.items[0]);
    EXPECT_EQ(connected.text, "connected to 127.0.0.1:1700");
    EXPECT_EQ(connected.timeUs, 1'765'000'000'000'000);
    const auto& sent = std::get<record::StreamChunk>(back.items[1]);
    EXPECT_EQ(sent.bytes, request);
    EXPECT_EQ(sent.direction, Direction::ToTopside);
    EXPECT_EQ(sent.timeUs, 1'765'000'000'000'100);
    const auto& received = std::get<record::StreamChunk>(back.items[2]);
    EXPECT_EQ(received.bytes, report);
    EXPECT_EQ(received.direction, Direction::FromTopside);
    EXPECT_EQ(received.timeUs, 1'765'000'000'003'250);
    EXPECT_EQ(std::get<record::RecordNote>(back.items[3]).text, "link dropped by the watchdog");
}

TEST_F(Recording, NeverOverwritesUnlessAskedAndTheUmaskApplies) {
    const std::string path = PathOf("existing.pcapng");
    std::ofstream(path) << "keep me";
    SessionRecorder recorder;
    EXPECT_EQ(recorder.Start(path, false), path + " already exists.");
    EXPECT_FALSE(recorder.IsRecording());
    EXPECT_EQ(fs::file_size(path), 7u);
    EXPECT_NE(recorder.Start(PathOf("no-such-folder/x.pcapng"), false).find("Cannot create"),
              std::string::npos);

    const mode_t before = ::umask(027);
    EXPECT_EQ(recorder.Start(path, true), "");
    recorder.Stop();
    const std::string fresh = PathOf("fresh.pcapng");
    EXPECT_EQ(recorder.Start(fresh, false), "");
    recorder.Stop();
    ::umask(before);
    EXPECT_EQ(ReadRecord(path).error, "");
    struct stat info {};
    ASSERT_EQ(::stat(fresh.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
}

TEST_F(Recording, AWriteErrorStopsRecordingAndIsReportedOnce) {
    const std::string path = PathOf("full.pcapng");
    // The file may grow to a few blocks: a full disk at the writer's next write.
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    rlimit small = before;
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    SessionRecorder recorder(
        RecorderOptions{.queueBytes = 64 * 1024, .flushEvery = std::chrono::milliseconds(1)});
    ASSERT_EQ(recorder.Start(path, false), "");
    FrameBytes report(1000, 0x41);
    for (int i = 0; i < 40 && recorder.IsRecording(); ++i) {
        recorder.RecordFrame(Direction::FromTopside, i, report);
        WaitUntil(
            [&] {
                return recorder.FramesRecorded() > static_cast<std::uint64_t>(i) ||
                       !recorder.IsRecording();
            },
            5000);
    }
    const bool stopped = WaitUntil([&] { return !recorder.IsRecording(); }, 5000);
    ::setrlimit(RLIMIT_FSIZE, &before);
    ::signal(SIGXFSZ, SIG_DFL);
    ASSERT_TRUE(stopped);
    const auto error = recorder.TakeWriteError();
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(*error, "Recording stopped: cannot write to " + path + ": File too large.");
    EXPECT_FALSE(recorder.TakeWriteError().has_value());
    recorder.RecordFrame(Direction::FromTopside, 99, report);
    recorder.Stop();
    EXPECT_FALSE(recorder.TakeWriteError().has_value());
    // What was written before the error still reads.
    const ReadBack back = ReadRecord(path);
    EXPECT_EQ(back.error, "");
    EXPECT_EQ(back.items.size(), recorder.FramesRecorded());
}

// A writer that cannot keep up (its file is a pipe nobody reads yet): frames
// are counted as not recorded, the caller never waits, and the record says how
// many were not recorded where they were lost; one frame at a time or in
// batches, of which the part that still fits is kept.
TEST_F(Recording, AFullBufferCountsFramesNotRecordedAndNotesThem) {
    for (const std::size_t burst : {std::size_t{0}, std::size_t{7}}) {
        SCOPED_TRACE(burst == 0 ? "one at a time" : "in batches");
        const std::string path = PathOf("slow-" + std::to_string(burst) + ".pipe");
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        const int readEnd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(readEnd, 0);
        SessionRecorder recorder(RecorderOptions{.queueBytes = 4 * 40 * 1024,
                                                 .flushEvery = std::chrono::milliseconds(1)});
        ASSERT_EQ(recorder.Start(path, true), "");
        constexpr int kFrames = 100;
        const FrameBytes big(40000, 0x42);
        record::FrameBatch batch(recorder);
        for (int i = 0; i < kFrames; ++i) {
            if (burst == 0) {
                recorder.RecordFrame(Direction::FromTopside, i, big);
                continue;
            }
            batch.Add(Direction::FromTopside, i, big);
            if ((i + 1) % burst == 0) batch.Hand();
        }
        batch.Hand();
        recorder.NoteEvent(kFrames, "link dropped by the peer");
        EXPECT_GT(recorder.FramesNotRecorded(), 0u);

        std::string bytes;
        std::thread drain([&] {
            ::fcntl(readEnd, F_SETFL, 0);
            char chunk[65536];
            for (ssize_t got; (got = ::read(readEnd, chunk, sizeof chunk)) != 0;) {
                if (got > 0) bytes.append(chunk, static_cast<std::size_t>(got));
            }
        });
        recorder.Stop();
        drain.join();
        ::close(readEnd);
        EXPECT_EQ(recorder.FramesRecorded() + recorder.FramesNotRecorded(),
                  static_cast<std::uint64_t>(kFrames));

        const std::string copy = PathOf("slow-" + std::to_string(burst) + ".pcapng");
        std::ofstream(copy, std::ios::binary) << bytes;
        const ReadBack back = ReadRecord(copy);
        std::uint64_t frames = 0;
        std::uint64_t noted = 0;
        std::int64_t lastUs = -1;
        for (const auto& item : back.items) {
            if (const auto* frame = std::get_if<record::StreamChunk>(&item)) {
                ++frames;
                EXPECT_GT(frame->timeUs, lastUs);
                lastUs = frame->timeUs;
                continue;
            }
            const record::RecordNote& note = std::get<record::RecordNote>(item);
            if (note.text == "link dropped by the peer") continue;
            std::size_t digits = 0;
            noted += std::stoull(note.text, &digits);
            EXPECT_EQ(note.text.substr(digits),
                      " frames not recorded here: the record did not keep up");
            // Noted at the first frame lost, after the last one kept.
            EXPECT_GT(note.timeUs, lastUs);
        }
        EXPECT_EQ(frames, recorder.FramesRecorded());
        EXPECT_EQ(noted, recorder.FramesNotRecorded());
        EXPECT_EQ(back.Notes().back(), "link dropped by the peer");
    }
}

// Frames handed over in bursts of every size from 1 to 37, and of 900 (a
// batch that changes hands whole), as the link's worker hands a burst of
// reads, paced by the writer's progress: every frame comes back once, in
// order, with its direction and time, and each note between the bursts it was
// given between.
TEST_F(Recording, BatchedFramesComeBackAllInOrderBesideTheNotes) {
    const std::string path = PathOf("batched.pcapng");
    SessionRecorder recorder(
        RecorderOptions{.queueBytes = 1024 * 1024, .flushEvery = std::chrono::milliseconds(1)});
    ASSERT_EQ(recorder.Start(path, false), "");
    constexpr std::uint32_t kFrames = 60000;
    constexpr std::int64_t kStartUs = 1'765'000'000'000'000;
    // Never more than half the buffer ahead of the writer: nothing is lost.
    constexpr std::uint32_t kAhead = 4000;
    const auto frameOf = [](std::uint32_t n) {
        FrameBytes frame(kHeaderSize + 4 + n % 5);
        PutHeader(frame, HeaderFor(kStatusReportType, 4 + n % 5));
        PutWord(frame, kHeaderSize, n);
        return frame;
    };
    const auto directionOf = [](std::uint32_t n) {
        return n % 3 == 0 ? Direction::ToTopside : Direction::FromTopside;
    };
    record::FrameBatch batch(recorder);
    std::uint32_t given = 0;
    std::vector<std::uint32_t> notedAfter;
    for (std::uint32_t burst = 0; given < kFrames; ++burst) {
        const std::uint32_t size =
            std::min(kFrames - given, burst % 10 == 9 ? 900 : burst % 37 + 1);
        for (std::uint32_t i = 0; i < size; ++i, ++given) {
            batch.Add(directionOf(given), kStartUs + given, frameOf(given));
        }
        batch.Hand();
        if (burst % 500 == 0) {
            recorder.NoteEvent(kStartUs + given, "after " + std::to_string(given));
            notedAfter.push_back(given);
        }
        if (given - recorder.FramesRecorded() > kAhead) {
            ASSERT_TRUE(WaitUntil([&] { return given - recorder.FramesRecorded() <= kAhead / 2; },
                                  kEventuallyMs));
        }
    }
    recorder.Stop();
    EXPECT_EQ(recorder.FramesRecorded(), kFrames);
    EXPECT_EQ(recorder.FramesNotRecorded(), 0u);

    const ReadBack back = ReadRecord(path);
    EXPECT_EQ(back.error, "");
    std::uint32_t seen = 0;
    std::vector<std::uint32_t> notes;
    for (const auto& item : back.items) {
        if (const auto* note = std::get_if<record::RecordNote>(&item)) {
            EXPECT_EQ(note->text, "after " + std::to_string(seen));
            notes.push_back(seen);
            continue;
        }
        const auto& frame = std::get<record::StreamChunk>(item);
        ASSERT_EQ(frame.bytes, frameOf(seen)) << seen;
        EXPECT_EQ(frame.direction, directionOf(seen));
        EXPECT_EQ(frame.timeUs, kStartUs + seen);
        ++seen;
    }
    EXPECT_EQ(seen, kFrames);
    EXPECT_EQ(notes, notedAfter);
}

// The frames' own writer gives the block the general one does, for every
// padding and both directions, so readers see no difference.
TEST(FramePacket, IsTheGeneralBlockOfTheFramesRecord) {
    for (const std::size_t size : {0, 1, 2, 3, 4, 5, 16, 72, 50016}) {
        for (const Direction direction : {Direction::ToTopside, Direction::FromTopside}) {
            SCOPED_TRACE(size);
            const FrameBytes frame(size, 0x5A);
            std::string fast = "keep";
            record::pcapng::AppendFramePacket(fast, direction, 1'765'000'000'123'456, frame);
            const std::string pdu = record::pcapng::ExportedPdu(direction, frame);
            std::string general = "keep";
            record::pcapng::AppendEnhancedPacket(
                general, 0, 1'765'000'000'123'456,
                {reinterpret_cast<const std::uint8_t*>(pdu.data()), pdu.size()},
                static_cast<std::uint32_t>(pdu.size()),
                {.comment = {},
                 .flags = direction == Direction::ToTopside ? record::pcapng::kFlagOutbound
                                                            : record::pcapng::kFlagInbound});
            EXPECT_EQ(fast, general);
        }
    }
}

// The caller never waits for the file: opening a FIFO nobody reads yet and
// draining 4096 frames into it happen on the writer thread, and the caller is
// told when each is done.
TEST_F(Recording, StartAndStopWaitOnTheWriterThreadAndTellWhenDone) {
    const std::string path = PathOf("slow-disk.pipe");
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    SessionRecorder recorder;
    std::promise<std::string> started;
    std::promise<record::RecordTotals> stopped;
    // The open waits for a reader of the FIFO: this returns all the same.
    recorder.StartAsync(path, true,
                        [&](const std::string& problem) { started.set_value(problem); });
    EXPECT_TRUE(recorder.IsRecording());
    EXPECT_EQ(recorder.FileName(), path);
    auto startDone = started.get_future();
    EXPECT_EQ(startDone.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    const int readEnd = ::open(path.c_str(), O_RDONLY);  // lets the writer's open return
    ASSERT_GE(readEnd, 0);
    EXPECT_EQ(startDone.get(), "");

    constexpr std::uint64_t kFrames = 4096;
    const FrameBytes big(1000, 0x42);
    for (std::uint64_t i = 0; i < kFrames; ++i) {
        recorder.RecordFrame(Direction::FromTopside, static_cast<std::int64_t>(i), big);
    }
    recorder.StopAsync([&](const record::RecordTotals& totals) { stopped.set_value(totals); });
    EXPECT_FALSE(recorder.IsRecording());
    // 4 MB cannot pass a pipe of 64 KB that nobody reads: the drain is still going.
    auto stopDone = stopped.get_future();
    EXPECT_EQ(stopDone.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    std::string bytes;
    char chunk[65536];
    for (ssize_t got; (got = ::read(readEnd, chunk, sizeof chunk)) != 0;) {
        if (got > 0) bytes.append(chunk, static_cast<std::size_t>(got));
    }
    ::close(readEnd);
    const record::RecordTotals totals = stopDone.get();
    EXPECT_EQ(totals.fileName, path);
    EXPECT_EQ(totals.framesRecorded + totals.framesNotRecorded, kFrames);
    EXPECT_EQ(totals.bytes, bytes.size());
    const std::string copy = PathOf("slow-disk.pcapng");
    std::ofstream(copy, std::ios::binary) << bytes;
    EXPECT_EQ(ReadRecord(copy).error, "");
}

// The writer itself notices, within a flush, that the record's name no longer
// leads to its file.
TEST_F(Recording, ARemovedFolderStopsTheRecordWithoutTheCallerLooking) {
    const fs::path inner = folder_ / "inner";
    fs::create_directories(inner);
    SessionRecorder recorder(
        RecorderOptions{.queueBytes = 64 * 1024, .flushEvery = std::chrono::milliseconds(5)});
    const std::string path = (inner / "lost.pcapng").string();
    ASSERT_EQ(recorder.Start(path, false), "");
    fs::remove_all(inner);
    ASSERT_TRUE(WaitUntil([&] { return !recorder.IsRecording(); }, 5000));
    EXPECT_EQ(recorder.TakeWriteError(),
              "Recording stopped: " + path + " is gone (the file or its folder was removed).");
}

// kill -9 while recording: everything written until then reads as whole frames.
TEST_F(Recording, ARecordCutByKillStillReads) {
    const std::string path = PathOf("killed.pcapng");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        SessionRecorder recorder(RecorderOptions{.flushEvery = std::chrono::milliseconds(20)});
        if (!recorder.Start(path, false).empty()) ::_exit(1);
        const FrameBytes request = BuildStatusRequest();
        for (std::int64_t i = 0;; ++i) {
            recorder.RecordFrame(Direction::ToTopside, i, request);
            if (recorder.FramesRecorded() >= 50 && ready[1] >= 0) {
                (void)!::write(ready[1], "r", 1);
                ::close(ready[1]);
                ready[1] = -1;
            }
            ::usleep(100);
        }
    }
    ::close(ready[1]);
    char signal = 0;
    const bool recorded = ::read(ready[0], &signal, 1) == 1;
    ::close(ready[0]);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(recorded);
    const ReadBack back = ReadRecord(path);
    EXPECT_EQ(back.error, "");
    EXPECT_GE(back.items.size(), 50u);
    for (const auto& item : back.items) {
        EXPECT_EQ(std::get<record::StreamChunk>(item).bytes, BuildStatusRequest());
    }
}

TEST(RecordName, IsTheLocalDateAndTime) {
    const char* before = std::getenv("TZ");
    const std::string saved = before ? before : "";
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
    EXPECT_EQ(SessionRecorder::DefaultFileName(1'765'843'502), "tidewell-20251216-000502.pcapng");
    ::setenv("TZ", "CET-1", 1);
    ::tzset();
    EXPECT_EQ(SessionRecorder::DefaultFileName(1'765'843'502), "tidewell-20251216-010502.pcapng");
    if (before) {
        ::setenv("TZ", saved.c_str(), 1);
    } else {
        ::unsetenv("TZ");
    }
    ::tzset();
}

}  // namespace
}  // namespace tidewell::test
