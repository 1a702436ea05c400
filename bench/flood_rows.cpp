// SPDX-License-Identifier: GPL-3.0-or-later
#include "flood_rows.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "console/session_record/session_record.h"
#include "link/sonar_link.h"
#include "protocol/sonar_message.h"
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

// Accepts one connection and writes the run into it over and over until stopped.
class FloodPeer {
  public:
    explicit FloodPeer(std::vector<std::uint8_t> run) : run_(std::move(run)) {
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
        while (!stop_.load()) {
            if (::send(fd, run_.data(), run_.size(), MSG_NOSIGNAL) < 0 && errno != EINTR) break;
        }
        client_.store(-1);
        ::close(fd);
    }

    std::vector<std::uint8_t> run_;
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

// Growth per second of a wrapping 32-bit counter over the window, after a warm-up.
template <typename Counter>
double RatePerSecond(Counter counter, const Timing& timing) {
    std::this_thread::sleep_for(timing.floodWarmUp);
    std::uint64_t total = 0;
    std::uint32_t last = counter();
    const Clock::time_point start = Clock::now();
    const Clock::time_point end = start + timing.floodWindow;
    while (Clock::now() < end) {
        std::this_thread::sleep_for(kCounterStep);
        const std::uint32_t now = counter();
        total += static_cast<std::uint32_t>(now - last);
        last = now;
    }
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
        recorder_.Stop();
        if (folder_.empty()) return;
        ::unlink(path_.c_str());
        ::rmdir(folder_.c_str());
    }
    SessionRecord& Recorder() { return recorder_; }

  private:
    std::string folder_;
    std::string path_;
    SessionRecord recorder_;
};

// The link's rate; with `record`, the link feeds a session record as the console's does.
double LinkRate(const Flood& flood, const Timing& timing, std::thread& closer,
                bool record = false) {
    FloodPeer peer(FrameRun(flood.payload));
    auto link = std::make_shared<CSonarLink>();
    std::shared_ptr<FloodRecord> recording;
    if (record) {
        recording = std::make_shared<FloodRecord>();
        link->SetFrameTap(recording->Recorder().Tap());
    }
    link->SetAddress("127.0.0.1", peer.Port());
    link->Start();
    double rate = NAN;
    if (peer.WaitConnected(kConnectLimit)) {
        rate = flood.countBytes ? RatePerSecond([&] { return link->BytesReceived(); }, timing) / 1e6
                                : RatePerSecond([&] { return link->MessagesReceived(); }, timing);
    }
    peer.Stop();
    // Close pauses a second before it joins the worker: let it do so while the
    // reference runs.
    // The record outlives the worker that feeds it.
    closer = std::thread([link, recording]() mutable {
        link->Close();
        link.reset();
        recording.reset();
    });
    return rate;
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
    for (int repetition = 0; repetition < timing.floodRepetitions; ++repetition) {
        for (Case& c : cases) {
            std::thread closer;
            const double ours = LinkRate(c.flood, timing, closer);
            const double theirs = ReferenceRate(c.flood, timing);
            closer.join();
            c.row.Add(ours, theirs);
        }
        // Either goes first in turn.
        double rate[2] = {NAN, NAN};  // recording, not recording
        for (const bool on : {repetition % 2 == 0, repetition % 2 != 0}) {
            std::thread closer;
            rate[on ? 0 : 1] = LinkRate({56, false}, timing, closer, on);
            closer.join();
        }
        recorded.Add(rate[0], rate[1]);
    }
    std::vector<Row> rows;
    for (Case& c : cases) rows.push_back(std::move(c.row));
    rows.push_back(std::move(recorded));
    return rows;
}

}  // namespace tidewell::bench
