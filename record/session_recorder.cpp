// SPDX-License-Identifier: GPL-3.0-or-later
#include "record/session_recorder.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "record/pcapng_blocks.h"

namespace tidewell::record {

namespace {

// Written blocks are handed to the kernel once this much has gathered, or at
// the flush interval, whichever comes first.
constexpr std::size_t kWriteAt = 256 * 1024;
// Notes (link events) may pass a queue full of frames by this many: a link
// drop is what a reader most needs to see.
constexpr std::size_t kNoteRoom = 64;

struct Entry {
    bool note = false;
    Direction direction = Direction::ToTopside;
    std::int64_t timeUs = 0;
    std::vector<std::uint8_t> frame;
    std::string text;
    // Frames not recorded just before this one: the note of them goes here.
    std::uint64_t notRecordedBefore = 0;
    std::int64_t firstNotRecordedUs = 0;
};

std::string NotRecordedText(std::uint64_t count) {
    return std::to_string(count) + (count == 1 ? " frame" : " frames") +
           " not recorded here: the record did not keep up";
}

}  // namespace

// The file, the queue and the writer thread. Start, Stop and the getters run on
// the caller's thread (the console's), RecordFrame and NoteEvent on any.
class RecordWriter {
  public:
    explicit RecordWriter(const RecorderOptions& options) : options_(options) {}

    std::string Start(const std::string& path, bool replaceExisting);
    void Stop();
    void Push(Entry entry);

    // Read by any thread without the lock: set (release) by Start, cleared by
    // Stop or by the writer thread on a write error.
    std::atomic<bool> recording{false};
    std::atomic<std::uint64_t> recorded{0};
    std::atomic<std::uint64_t> notRecorded{0};

    std::mutex controlMutex;  // fileName, writeError
    std::string fileName;
    std::optional<std::string> writeError;

  private:
    void Run(int fd);
    void Encode(const Entry& entry, std::string& out);
    bool WriteAll(int fd, std::string& out);

    const RecorderOptions options_;
    std::thread thread_;  // only Start and Stop touch it

    std::mutex queueMutex_;  // guards the members below
    std::condition_variable wake_;
    std::vector<Entry> queue_;
    bool stopping_ = false;
    std::uint64_t pendingNotRecorded_ = 0;
    std::int64_t firstNotRecordedUs_ = 0;
};

std::string RecordWriter::Start(const std::string& path, bool replaceExisting) {
    Stop();
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (replaceExisting ? O_TRUNC : O_EXCL);
    const int fd = ::open(path.c_str(), flags, 0666);
    if (fd < 0) {
        if (errno == EEXIST) return path + " already exists.";
        return "Cannot create " + path + ": " + std::strerror(errno) + ".";
    }
    std::string header;
    pcapng::AppendSectionHeader(header, "tidewell " TIDEWELL_VERSION);
    pcapng::AppendInterface(header, pcapng::kLinkUpperPdu);
    if (!WriteAll(fd, header)) {
        const std::string reason = std::strerror(errno);
        ::close(fd);
        return "Cannot write to " + path + ": " + reason + ".";
    }
    {
        std::lock_guard lock(controlMutex);
        fileName = path;
    }
    {
        std::lock_guard lock(queueMutex_);
        queue_.clear();
        stopping_ = false;
        pendingNotRecorded_ = 0;
    }
    recorded.store(0, std::memory_order_relaxed);
    notRecorded.store(0, std::memory_order_relaxed);
    recording.store(true, std::memory_order_release);
    thread_ = std::thread([this, fd] { Run(fd); });
    return {};
}

void RecordWriter::Stop() {
    recording.store(false, std::memory_order_release);
    {
        std::lock_guard lock(queueMutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
}

// Never waits for the writer: the lock only guards a push or a swap.
void RecordWriter::Push(Entry entry) {
    {
        std::lock_guard lock(queueMutex_);
        if (stopping_) return;
        const std::size_t room = options_.queueFrames + (entry.note ? kNoteRoom : 0);
        if (queue_.size() >= room) {
            if (!entry.note) {
                if (pendingNotRecorded_++ == 0) firstNotRecordedUs_ = entry.timeUs;
                notRecorded.fetch_add(1, std::memory_order_relaxed);
            }
            return;
        }
        entry.notRecordedBefore = pendingNotRecorded_;
        entry.firstNotRecordedUs = firstNotRecordedUs_;
        pendingNotRecorded_ = 0;
        queue_.push_back(std::move(entry));
    }
    wake_.notify_one();
}

void AppendNote(std::string& out, std::int64_t timeUs, const std::string& text) {
    const std::string pdu = pcapng::ExportedPdu(std::nullopt, {});
    pcapng::AppendEnhancedPacket(
        out, 0, timeUs, {reinterpret_cast<const std::uint8_t*>(pdu.data()), pdu.size()},
        static_cast<std::uint32_t>(pdu.size()), {.comment = text, .flags = 0});
}

void RecordWriter::Encode(const Entry& entry, std::string& out) {
    if (entry.notRecordedBefore > 0) {
        AppendNote(out, entry.firstNotRecordedUs, NotRecordedText(entry.notRecordedBefore));
    }
    if (entry.note) {
        AppendNote(out, entry.timeUs, entry.text);
        return;
    }
    const std::string pdu = pcapng::ExportedPdu(entry.direction, entry.frame);
    const bool sent = entry.direction == Direction::ToTopside;
    pcapng::AppendEnhancedPacket(
        out, 0, entry.timeUs, {reinterpret_cast<const std::uint8_t*>(pdu.data()), pdu.size()},
        static_cast<std::uint32_t>(pdu.size()),
        {.comment = {}, .flags = sent ? pcapng::kFlagOutbound : pcapng::kFlagInbound});
}

bool RecordWriter::WriteAll(int fd, std::string& out) {
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t wrote = ::write(fd, out.data() + done, out.size() - done);
        if (wrote < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(wrote);
    }
    out.clear();
    return true;
}

void RecordWriter::Run(int fd) {
    using Clock = std::chrono::steady_clock;
    std::string out;
    std::vector<Entry> batch;
    std::uint64_t unwrittenFrames = 0;
    Clock::time_point lastWrite = Clock::now();
    for (bool stop = false; !stop;) {
        std::uint64_t trailingNotRecorded = 0;
        std::int64_t trailingFirstUs = 0;
        {
            std::unique_lock lock(queueMutex_);
            const auto ready = [this] { return stopping_ || !queue_.empty(); };
            if (out.empty()) {
                wake_.wait(lock, ready);
            } else {
                wake_.wait_until(lock, lastWrite + options_.flushEvery, ready);
            }
            batch.swap(queue_);
            stop = stopping_;
            if (stop) {
                trailingNotRecorded = std::exchange(pendingNotRecorded_, 0);
                trailingFirstUs = firstNotRecordedUs_;
            }
        }
        for (const Entry& entry : batch) {
            Encode(entry, out);
            if (!entry.note) ++unwrittenFrames;
        }
        batch.clear();
        if (trailingNotRecorded > 0) {
            AppendNote(out, trailingFirstUs, NotRecordedText(trailingNotRecorded));
        }
        const Clock::time_point now = Clock::now();
        if (!stop && out.size() < kWriteAt && now - lastWrite < options_.flushEvery) continue;
        if (!out.empty() && !WriteAll(fd, out)) {
            const std::string reason = std::strerror(errno);
            recording.store(false, std::memory_order_release);
            {
                std::lock_guard lock(queueMutex_);
                stopping_ = true;
                queue_.clear();
            }
            std::lock_guard lock(controlMutex);
            writeError = "Recording stopped: cannot write to " + fileName + ": " + reason + ".";
            break;
        }
        recorded.fetch_add(std::exchange(unwrittenFrames, 0), std::memory_order_relaxed);
        lastWrite = now;
    }
    ::close(fd);
}

SessionRecorder::SessionRecorder(RecorderOptions options)
    : options_(options), writer_(std::make_unique<RecordWriter>(options_)) {}

SessionRecorder::~SessionRecorder() {
    Stop();
}

std::string SessionRecorder::Start(const std::string& path, bool replaceExisting) {
    return writer_->Start(path, replaceExisting);
}

void SessionRecorder::Stop() {
    writer_->Stop();
}

bool SessionRecorder::IsRecording() const {
    return writer_->recording.load(std::memory_order_acquire);
}

std::string SessionRecorder::FileName() const {
    std::lock_guard lock(writer_->controlMutex);
    return writer_->fileName;
}

std::uint64_t SessionRecorder::FramesRecorded() const {
    return writer_->recorded.load(std::memory_order_relaxed);
}

std::uint64_t SessionRecorder::FramesNotRecorded() const {
    return writer_->notRecorded.load(std::memory_order_relaxed);
}

std::optional<std::string> SessionRecorder::TakeWriteError() {
    std::lock_guard lock(writer_->controlMutex);
    return std::exchange(writer_->writeError, std::nullopt);
}

void SessionRecorder::RecordFrame(Direction direction, std::int64_t timeUs,
                                  std::span<const std::uint8_t> frame) {
    if (!writer_->recording.load(std::memory_order_acquire)) return;
    Entry entry;
    entry.direction = direction;
    entry.timeUs = timeUs;
    entry.frame.assign(frame.begin(), frame.end());
    writer_->Push(std::move(entry));
}

void SessionRecorder::NoteEvent(std::int64_t timeUs, std::string text) {
    if (!writer_->recording.load(std::memory_order_acquire)) return;
    Entry entry;
    entry.note = true;
    entry.timeUs = timeUs;
    entry.text = std::move(text);
    writer_->Push(std::move(entry));
}

std::string SessionRecorder::DefaultFileName(std::time_t now) {
    std::tm local{};
    ::localtime_r(&now, &local);
    char name[64];
    std::strftime(name, sizeof name, "tidewell-%Y%m%d-%H%M%S.pcapng", &local);
    return name;
}

}  // namespace tidewell::record
