// SPDX-License-Identifier: GPL-3.0-or-later
#include "flood_rows.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include "console/session_record/session_record.h"
#include "link/sonar_link.h"
#include "protocol/frame_stream.h"
#include "protocol/sonar_message.h"
#include "record/capture_reader.h"
#include "support/child_process.h"
#include "support/loopback.h"

namespace tidewell::bench {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Step at which the counters are read; they are 32 bits wide and wrap.
constexpr milliseconds kCounterStep{10};
constexpr milliseconds kConnectLimit{5000};
// Each write hands the socket about this much.
constexpr std::size_t kWriteBytes = 1 << 20;
constexpr std::size_t kChunkBytes = 64 * 1024;

// Frames of one payload size, back to back, about kWriteBytes in all.
std::vector<std::uint8_t> FrameRun(std::uint32_t payload) {
    const SonarHeader header = HeaderFor(kStatusReportType, payload);
    const std::size_t frameBytes = kHeaderSize + payload;
    const std::size_t frames = std::max<std::size_t>(1, kWriteBytes / frameBytes);
    std::vector<std::uint8_t> run(frames * frameBytes, 0);
    for (std::size_t i = 0; i < frames; ++i) {
        PutHeader(std::span(run).subspan(i * frameBytes), header);
    }
    return run;
}

// A flood sent at a steady rate, `frames` in all, then nothing more.
struct Pace {
    std::uint64_t framesPerSecond = 0;  // 0: as fast as the socket takes them
    std::uint64_t frames = 0;
    std::size_t frameBytes = 0;
};

// Accepts one connection and writes the run into it over and over until
// stopped, or at the pace given until its frames are sent.
class FloodPeer {
  public:
    explicit FloodPeer(std::vector<std::uint8_t> run, Pace pace = {})
        : run_(std::move(run)), pace_(pace) {
        listener_ = test::ListenOnLoopback(0, port_);
        if (listener_ >= 0) thread_ = std::thread(&FloodPeer::Write, this);
    }
    ~FloodPeer() {
        Stop();
        if (listener_ >= 0) ::close(listener_);
    }

    std::uint16_t Port() const { return port_; }
    bool WaitConnected(milliseconds limit) const {
        const auto until = Clock::now() + limit;
        while (client_.load() < 0 && Clock::now() < until) {
            std::this_thread::sleep_for(milliseconds(1));
        }
        return client_.load() >= 0;
    }
    // Ends the connection; a write blocked on a full socket returns at once.
    void Stop() {
        stop_.store(true);
        if (const int fd = client_.load(); fd >= 0) ::shutdown(fd, SHUT_RDWR);
        ::shutdown(listener_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
    }

  private:
    void Write() {
        pollfd waiting{listener_, POLLIN, 0};
        while (!stop_.load() && ::poll(&waiting, 1, 20) == 0) {
        }
        const int fd = stop_.load() ? -1 : ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        client_.store(fd);
        if (stop_.load()) ::shutdown(fd, SHUT_RDWR);  // Stop came between the load and here
        if (pace_.framesPerSecond > 0) {
            Paced(fd);
        } else {
            while (!stop_.load()) {
                if (::send(fd, run_.data(), run_.size(), MSG_NOSIGNAL) < 0 && errno != EINTR) {
                    break;
                }
            }
        }
        client_.store(-1);
        ::close(fd);
    }

    // As many frames as are due by now, from the run, in small steps; a late
    // step catches up.
    void Paced(int fd) {
        const std::uint64_t perRun = run_.size() / pace_.frameBytes;
        const Clock::time_point start = Clock::now();
        std::uint64_t sent = 0;
        while (!stop_.load() && sent < pace_.frames) {
            const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
            const auto due = std::min(
                pace_.frames,
                static_cast<std::uint64_t>(elapsed * static_cast<double>(pace_.framesPerSecond)));
            if (due <= sent) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                continue;
            }
            const std::uint64_t frames = std::min(due - sent, perRun);
            const std::size_t length = frames * pace_.frameBytes;
            for (std::size_t done = 0; done < length;) {
                const ssize_t n = ::send(fd, run_.data() + done, length - done, MSG_NOSIGNAL);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) return;
                done += static_cast<std::size_t>(n);
            }
            sent += frames;
        }
        while (!stop_.load()) std::this_thread::sleep_for(milliseconds(5));
    }

    std::vector<std::uint8_t> run_;
    Pace pace_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<int> client_{-1};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The reference: recv in 64 KB chunks; when parsing, take every whole frame
// out of the chunks and copy it into a record as the link's inbox would be.
class ChunkedReader {
  public:
    ChunkedReader(std::uint16_t port, bool parse) : parse_(parse) {
        fd_ = test::ConnectToLoopback(port);
        if (fd_ >= 0) thread_ = std::thread(&ChunkedReader::Read, this);
    }
    ~ChunkedReader() {
        if (fd_ < 0) return;
        ::shutdown(fd_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        ::close(fd_);
    }
    std::uint32_t Bytes() const { return static_cast<std::uint32_t>(bytes_.load()); }
    std::uint32_t Frames() const { return static_cast<std::uint32_t>(frames_.load()); }

  private:
    void Read() {
        auto record = std::make_unique<SonarMessage>();
        // Room for one chunk after the unfinished rest of the largest frame.
        std::vector<std::uint8_t> buffer(kHeaderSize + kMaxPayloadSize + kChunkBytes);
        std::size_t held = 0;
        for (;;) {
            const ssize_t got = ::recv(fd_, buffer.data() + held, kChunkBytes, 0);
            if (got <= 0) return;
            bytes_.fetch_add(static_cast<std::uint64_t>(got), std::memory_order_relaxed);
            if (!parse_) continue;
            held += static_cast<std::size_t>(got);
            std::size_t at = 0;
            std::uint64_t frames = 0;
            while (held - at >= kHeaderSize) {
                const SonarHeader header = ReadHeader(std::span(buffer).subspan(at));
                if (header.marker != kSonarMarker || header.size > kMaxPayloadSize) return;
                const std::size_t length = kHeaderSize + header.size;
                if (held - at < length) break;
                std::memcpy(record.get(), buffer.data() + at, length);
                at += length;
                ++frames;
            }
            std::memmove(buffer.data(), buffer.data() + at, held - at);
            held -= at;
            frames_.fetch_add(frames, std::memory_order_relaxed);
        }
    }

    bool parse_;
    int fd_ = -1;
    std::atomic<std::uint64_t> bytes_{0};
    std::atomic<std::uint64_t> frames_{0};
    std::thread thread_;
};

// The wall-clock span of a measuring window, as frames' times are given.
struct Window {
    std::int64_t fromUs = 0;
    std::int64_t toUs = 0;
    bool Holds(std::int64_t timeUs) const { return timeUs >= fromUs && timeUs < toUs; }
    double Seconds() const { return static_cast<double>(toUs - fromUs) / 1e6; }
};

// Growth per second of a wrapping 32-bit counter over the window, after a warm-up.
template <typename Counter>
double RatePerSecond(Counter counter, const Timing& timing, Window* window = nullptr) {
    std::this_thread::sleep_for(timing.floodWarmUp);
    std::uint64_t total = 0;
    std::uint32_t last = counter();
    if (window) window->fromUs = WallMicroseconds();
    const Clock::time_point start = Clock::now();
    const Clock::time_point end = start + timing.floodWindow;
    while (Clock::now() < end) {
        std::this_thread::sleep_for(kCounterStep);
        const std::uint32_t now = counter();
        total += static_cast<std::uint32_t>(now - last);
        last = now;
    }
    if (window) window->toUs = WallMicroseconds();
    return static_cast<double>(total) / std::chrono::duration<double>(Clock::now() - start).count();
}

struct Flood {
    std::uint32_t payload;
    bool countBytes;  // MB/s; frames/s otherwise
};

// A session record of the flood, as the console makes one, in a folder of its own.
class FloodRecord {
  public:
    FloodRecord() {
        char folder[] = "/tmp/tidewell-bench-XXXXXX";
        if (::mkdtemp(folder) == nullptr) return;
        folder_ = folder;
        path_ = folder_ + "/flood.pcapng";
        recorder_.Start(path_, false, std::nullopt);
    }
    ~FloodRecord() {
        Close();
        if (folder_.empty()) return;
        ::unlink(path_.c_str());
        ::rmdir(folder_.c_str());
    }
    SessionRecord& Recorder() { return recorder_; }
    const std::string& Path() const { return path_; }
    // Stops the record; true once the writer has closed it, within the limit.
    bool Close() {
        if (closing_) return closed_;
        closing_ = true;
        recorder_.Stop();
        const Clock::time_point until = Clock::now() + kCloseLimit;
        while (!closed_ && Clock::now() < until) {
            for (const SessionRecordNews& news : recorder_.TakeNews()) {
                closed_ = closed_ || news.kind == SessionRecordNews::Kind::Stopped;
            }
            if (!closed_) std::this_thread::sleep_for(milliseconds(5));
        }
        return closed_;
    }

  private:
    static constexpr milliseconds kCloseLimit{20000};
    std::string folder_;
    std::string path_;
    SessionRecord recorder_;
    bool closing_ = false;
    bool closed_ = false;
};

// The first executable `name` on PATH; empty if none.
std::string OnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "/usr/bin:/bin";
    for (std::size_t from = 0; from <= folders.size();) {
        const std::size_t end = std::min(folders.find(':', from), folders.size());
        const std::string candidate = folders.substr(from, end - from) + "/" + name;
        if (end > from && ::access(candidate.c_str(), X_OK) == 0) return candidate;
        from = end + 1;
    }
    return {};
}

// tcpdump -w on the loopback, capturing the flood's connection as a user
// would instead of recording it, into a folder of its own.
class Tcpdump {
  public:
    explicit Tcpdump(std::uint16_t port) {
        const std::string program = OnPath("tcpdump");
        char folder[] = "/tmp/tidewell-bench-XXXXXX";
        if (program.empty() || ::mkdtemp(folder) == nullptr) return;
        folder_ = folder;
        path_ = folder_ + "/flood.pcap";
        // -Z root: it writes into this folder, which only its maker may enter.
        started_ = child_.Start(program, {"-i", "lo", "-n", "-Z", "root", "-B", "32768", "-w",
                                          path_, "tcp port " + std::to_string(port)}) &&
                   child_.WaitForOutput("listening on", kLimit);
        if (!started_) std::fprintf(stderr, "tcpdump: %s\n", child_.Output().c_str());
    }
    ~Tcpdump() {
        child_.Kill();
        if (folder_.empty()) return;
        ::unlink(path_.c_str());
        ::rmdir(folder_.c_str());
    }
    bool Started() const { return started_; }
    const std::string& Path() const { return path_; }
    // Ends the capture; true once tcpdump has written it whole and ended.
    bool Stop() {
        if (!started_ || !child_.Signal(SIGINT)) return false;
        const std::optional<int> status = child_.WaitExit(kLimit);
        return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
    }

  private:
    static constexpr milliseconds kLimit{10000};
    test::ChildProcess child_;
    std::string folder_;
    std::string path_;
    bool started_ = false;
};

// Whole frames from the peer whose times fall in the window, in a record or
// a capture read back with the record reader; a frame cut by lost bytes is
// not counted.
std::uint64_t FramesIn(const std::string& path, std::uint16_t port, const Window& window) {
    std::string error;
    const std::unique_ptr<record::CaptureReader> reader =
        record::CaptureReader::Open(path, port, error);
    if (!reader) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), error.c_str());
        return 0;
    }
    FrameStream stream;
    std::uint64_t frames = 0;
    for (record::CaptureItem item; reader->Next(item);) {
        const auto* chunk = std::get_if<record::StreamChunk>(&item);
        if (chunk == nullptr || chunk->direction != record::Direction::FromTopside) continue;
        if (chunk->missingBefore > 0) stream.Reset();
        std::span<const std::uint8_t> bytes(chunk->bytes);
        while (const std::optional<FrameEvent> event = stream.Take(bytes)) {
            if (event->kind == FrameEvent::Kind::Frame && window.Holds(chunk->timeUs)) ++frames;
        }
    }
    return frames;
}

// What watches the link's flood besides the link itself.
enum class Watch {
    None,
    Record,   // the console's session record, fed by the link's tap
    Capture,  // tcpdump -w on the loopback
};

struct FloodRun {
    double linkRate = NAN;  // what the link took (frames/s or MB/s)
    // Frames per second in the window that the record or the capture holds.
    double keptRate = NAN;
};

// The link's rate, and what the watcher kept of the flood.
FloodRun LinkFlood(const Flood& flood, const Timing& timing, std::thread& closer,
                   Watch watch = Watch::None) {
    FloodRun run;
    FloodPeer peer(FrameRun(flood.payload));
    std::unique_ptr<Tcpdump> capture;
    if (watch == Watch::Capture) {
        capture = std::make_unique<Tcpdump>(peer.Port());
        if (!capture->Started()) return run;
    }
    auto link = std::make_shared<CSonarLink>();
    std::shared_ptr<FloodRecord> recording;
    if (watch == Watch::Record) {
        recording = std::make_shared<FloodRecord>();
        link->SetFrameTap(recording->Recorder().Tap());
    }
    link->SetAddress("127.0.0.1", peer.Port());
    link->Start();
    Window window;
    if (peer.WaitConnected(kConnectLimit)) {
        run.linkRate =
            flood.countBytes
                ? RatePerSecond([&] { return link->BytesReceived(); }, timing) / 1e6
                : RatePerSecond([&] { return link->MessagesReceived(); }, timing, &window);
    }
    peer.Stop();
    if (!std::isnan(run.linkRate) && recording && recording->Close()) {
        run.keptRate = static_cast<double>(FramesIn(recording->Path(), peer.Port(), window)) /
                       window.Seconds();
    }
    if (!std::isnan(run.linkRate) && capture && capture->Stop()) {
        run.keptRate =
            static_cast<double>(FramesIn(capture->Path(), peer.Port(), window)) / window.Seconds();
    }
    // Close pauses a second before it joins the worker: let it do so while the
    // reference runs.
    // The record outlives the worker that feeds it.
    closer = std::thread([link, recording]() mutable {
        link->Close();
        link.reset();
        recording.reset();
    });
    return run;
}

// A paced flood of `frames` 56-byte frames recorded whole: the frames the
// record holds once the link has taken them all (NAN if it could not).
double PacedRecord(const Pace& pace) {
    FloodPeer peer(FrameRun(56), pace);
    FloodRecord recording;
    // Declared after the record, which outlives it; closed without the pause.
    CSonarLink link(SteadyMilliseconds, LinkWaits{.closePauseMs = 0});
    link.SetFrameTap(recording.Recorder().Tap());
    link.SetAddress("127.0.0.1", peer.Port());
    link.Start();
    double recorded = NAN;
    const Clock::time_point until =
        Clock::now() +
        milliseconds(10000 + 1000 * pace.frames / std::max<std::uint64_t>(1, pace.framesPerSecond));
    if (peer.WaitConnected(kConnectLimit)) {
        while (link.MessagesReceived() < pace.frames && Clock::now() < until) {
            std::this_thread::sleep_for(kCounterStep);
        }
    }
    if (link.MessagesReceived() == pace.frames && recording.Close()) {
        recorded = static_cast<double>(
            FramesIn(recording.Path(), peer.Port(), {0, std::numeric_limits<std::int64_t>::max()}));
    }
    peer.Stop();
    link.Close();
    return recorded;
}

double ReferenceRate(const Flood& flood, const Timing& timing) {
    FloodPeer peer(FrameRun(flood.payload));
    ChunkedReader reader(peer.Port(), !flood.countBytes);
    if (!peer.WaitConnected(kConnectLimit)) return NAN;
    const double rate = flood.countBytes
                            ? RatePerSecond([&] { return reader.Bytes(); }, timing) / 1e6
                            : RatePerSecond([&] { return reader.Frames(); }, timing);
    peer.Stop();
    return rate;
}

}  // namespace

std::vector<Row> MeasureFloods(const Timing& timing) {
    struct Case {
        Flood flood;
        Row row;
    };
    std::vector<Case> cases = {
        {{50000, true},
         {"flood of 50000-byte frames, drained",
          "recv in 64 KB chunks",
          "MB/s",
          {Goal::RatioAtLeast, 0.5},
          {},
          {}}},
        {{56, false},
         {"flood of 56-byte frames",
          "64 KB chunks parsed into frames",
          "frames/s",
          {Goal::ValueAtLeast, 1e6},
          {},
          {}}},
        {{0, false},
         {"flood of 0-byte frames",
          "64 KB chunks parsed into frames",
          "frames/s",
          {Goal::ValueAtLeast, 1e6},
          {},
          {}}},
    };
    // Frames the record could not keep up with are counted in it, never waited for.
    Row recorded{"flood of 56-byte frames, recording the session",
                 "the same flood, not recording",
                 "frames/s",
                 {Goal::RatioAtLeast, 0.8},
                 {},
                 {}};
    Row kept{"frames recorded per second of that flood (read back from the record)",
             "the same flood, not recording",
             "frames/s",
             {Goal::RatioAtLeast, 0.65},
             {},
             {}};
    Row captured{"tcpdump -w on the same flood, frames captured per second (read back)",
                 "the same flood, not recording",
                 "frames/s",
                 {},
                 {},
                 {}};
    constexpr Pace kPaced{300'000, 300'000, kHeaderSize + 56};
    Row paced{"paced flood of 300 k 56-byte frames/s for 1 s, frames recorded",
              "frames sent",
              "frames",
              {Goal::RatioAtLeast, 1.0},
              {},
              {}};
    for (int repetition = 0; repetition < timing.floodRepetitions; ++repetition) {
        for (Case& c : cases) {
            std::thread closer;
            const double ours = LinkFlood(c.flood, timing, closer).linkRate;
            const double theirs = ReferenceRate(c.flood, timing);
            if (closer.joinable()) closer.join();
            c.row.Add(ours, theirs);
        }
        // Each goes first in turn.
        FloodRun runs[3];  // not recording, recording, captured
        for (int turn = 0; turn < 3; ++turn) {
            const int which = (repetition + turn) % 3;
            std::thread closer;
            runs[which] = LinkFlood({56, false}, timing, closer, static_cast<Watch>(which));
            if (closer.joinable()) closer.join();
        }
        recorded.Add(runs[1].linkRate, runs[0].linkRate);
        kept.Add(runs[1].keptRate, runs[0].linkRate);
        captured.Add(runs[2].keptRate, runs[0].linkRate);
        paced.Add(PacedRecord(kPaced), static_cast<double>(kPaced.frames));
    }
    std::vector<Row> rows;
    for (Case& c : cases) rows.push_back(std::move(c.row));
    for (Row* row : {&recorded, &kept, &captured, &paced}) rows.push_back(std::move(*row));
    return rows;
}

}  // namespace tidewell::bench
