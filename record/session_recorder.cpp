// SPDX-License-Identifier: GPL-3.0-or-later
#include "record/session_recorder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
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

// What the writer thread is given, in the order it was given.
struct Entry {
    enum class Kind : std::uint8_t { Frame, Note, Start, Stop };
    Kind kind = Kind::Frame;
    Direction direction = Direction::ToTopside;
    std::int64_t timeUs = 0;
    std::vector<std::uint8_t> frame;
    std::string text;  // a note's text; the path to start
    // Frames not recorded just before this one: the note of them goes here.
    std::uint64_t notRecordedBefore = 0;
    std::int64_t firstNotRecordedUs = 0;
    // Start and Stop.
    bool replaceExisting = false;
    std::uint64_t session = 0;
    std::uint64_t notRecordedTotal = 0;  // Stop: the session's count, final by then
    SessionRecorder::Started started;
    SessionRecorder::Stopped stopped;
};

std::string NotRecordedText(std::uint64_t count) {
    return std::to_string(count) + (count == 1 ? " frame" : " frames") +
           " not recorded here: the record did not keep up";
}

void AppendNote(std::string& out, std::int64_t timeUs, const std::string& text) {
    const std::string pdu = pcapng::ExportedPdu(std::nullopt, {});
    pcapng::AppendEnhancedPacket(
        out, 0, timeUs, {reinterpret_cast<const std::uint8_t*>(pdu.data()), pdu.size()},
        static_cast<std::uint32_t>(pdu.size()), {.comment = text, .flags = 0});
}

bool WriteAll(int fd, std::string& out) {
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

}  // namespace

// The queue and the writer thread, which alone touches the file. Requests and
// frames come from any thread; they only take the queue's lock for a push.
class RecordWriter {
  public:
    explicit RecordWriter(const RecorderOptions& options)
        : options_(options), thread_([this] { Run(); }) {}
    ~RecordWriter();

    void RequestStart(const std::string& path, bool replaceExisting,
                      SessionRecorder::Started started);
    void RequestStop(SessionRecorder::Stopped stopped);
    void Push(Entry entry);

    // Read by any thread without the lock.
    std::atomic<bool> recording{false};
    std::atomic<std::uint64_t> recorded{0};
    std::atomic<std::uint64_t> notRecorded{0};
    std::atomic<std::uint64_t> bytes{0};
    std::atomic<std::uint64_t> freeBytes{0};

    std::mutex controlMutex;  // fileName, writeError
    std::string fileName;
    std::optional<std::string> writeError;

  private:
    // The file the writer has open, and what it knows of it.
    struct OpenFile {
        int fd = -1;
        std::string path;
        std::uint64_t session = 0;
        dev_t device = 0;
        ino_t inode = 0;
    };

    void Run();
    std::string Open(const Entry& start);
    void Encode(const Entry& entry);
    // Hands the gathered blocks to the kernel and, while the record goes on,
    // checks the file is still there; false (the file closed, the error kept)
    // when it cannot go on.
    bool Flush(bool closing = false);
    void Close();
    void Fail(const std::string& reason);
    // Stops taking frames for `session` unless a newer one has started.
    void EndSession(std::uint64_t session);

    const RecorderOptions options_;
    OpenFile file_;                // the writer thread's alone
    std::string out_;              // the writer thread's alone
    std::uint64_t unwritten_ = 0;  // frames in out_
    std::chrono::steady_clock::time_point lastWrite_;

    std::mutex queueMutex_;  // guards the members below
    std::condition_variable wake_;
    std::vector<Entry> queue_;
    bool accepting_ = false;
    bool quit_ = false;
    std::uint64_t session_ = 0;
    std::uint64_t pendingNotRecorded_ = 0;
    std::int64_t firstNotRecordedUs_ = 0;

    std::thread thread_;  // last: it starts once everything above is made
};

RecordWriter::~RecordWriter() {
    RequestStop({});
    {
        std::lock_guard lock(queueMutex_);
        quit_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void RecordWriter::RequestStart(const std::string& path, bool replaceExisting,
                                SessionRecorder::Started started) {
    if (recording.load(std::memory_order_acquire)) RequestStop({});
    {
        std::lock_guard lock(controlMutex);
        fileName = path;
    }
    {
        std::lock_guard lock(queueMutex_);
        Entry start;
        start.kind = Entry::Kind::Start;
        start.text = path;
        start.replaceExisting = replaceExisting;
        start.session = ++session_;
        start.started = std::move(started);
        queue_.push_back(std::move(start));
        accepting_ = true;
        pendingNotRecorded_ = 0;
        notRecorded.store(0, std::memory_order_relaxed);
        recording.store(true, std::memory_order_release);
    }
    wake_.notify_one();
}

void RecordWriter::RequestStop(SessionRecorder::Stopped stopped) {
    {
        std::lock_guard lock(queueMutex_);
        Entry stop;
        stop.kind = Entry::Kind::Stop;
        stop.session = session_;
        stop.notRecordedBefore = std::exchange(pendingNotRecorded_, 0);
        stop.firstNotRecordedUs = firstNotRecordedUs_;
        stop.notRecordedTotal = notRecorded.load(std::memory_order_relaxed);
        stop.stopped = std::move(stopped);
        queue_.push_back(std::move(stop));
        accepting_ = false;
        recording.store(false, std::memory_order_release);
    }
    wake_.notify_one();
}

// Never waits for the writer: the lock only guards a push or a swap.
void RecordWriter::Push(Entry entry) {
    {
        std::lock_guard lock(queueMutex_);
        if (!accepting_) return;
        const bool note = entry.kind == Entry::Kind::Note;
        const std::size_t room = options_.queueFrames + (note ? kNoteRoom : 0);
        if (queue_.size() >= room) {
            if (!note) {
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

std::string RecordWriter::Open(const Entry& start) {
    const std::string& path = start.text;
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (start.replaceExisting ? O_TRUNC : O_EXCL);
    const int fd = ::open(path.c_str(), flags, 0666);
    if (fd < 0) {
        if (errno == EEXIST) return path + " already exists.";
        return "Cannot create " + path + ": " + std::strerror(errno) + ".";
    }
    std::string header;
    pcapng::AppendSectionHeader(header, "tidewell " TIDEWELL_VERSION);
    pcapng::AppendInterface(header, pcapng::kLinkUpperPdu);
    const std::size_t headerBytes = header.size();
    struct stat made {};
    if (!WriteAll(fd, header) || ::fstat(fd, &made) != 0) {
        const std::string reason = std::strerror(errno);
        ::close(fd);
        return "Cannot write to " + path + ": " + reason + ".";
    }
    file_ = {fd, path, start.session, made.st_dev, made.st_ino};
    recorded.store(0, std::memory_order_relaxed);
    bytes.store(headerBytes, std::memory_order_relaxed);
    lastWrite_ = std::chrono::steady_clock::now();
    return {};
}

void RecordWriter::Encode(const Entry& entry) {
    if (entry.notRecordedBefore > 0) {
        AppendNote(out_, entry.firstNotRecordedUs, NotRecordedText(entry.notRecordedBefore));
    }
    if (entry.kind == Entry::Kind::Note) {
        AppendNote(out_, entry.timeUs, entry.text);
        return;
    }
    const std::string pdu = pcapng::ExportedPdu(entry.direction, entry.frame);
    const bool sent = entry.direction == Direction::ToTopside;
    pcapng::AppendEnhancedPacket(
        out_, 0, entry.timeUs, {reinterpret_cast<const std::uint8_t*>(pdu.data()), pdu.size()},
        static_cast<std::uint32_t>(pdu.size()),
        {.comment = {}, .flags = sent ? pcapng::kFlagOutbound : pcapng::kFlagInbound});
}

bool RecordWriter::Flush(bool closing) {
    const std::size_t size = out_.size();
    if (!out_.empty() && !WriteAll(file_.fd, out_)) {
        Fail("Recording stopped: cannot write to " + file_.path + ": " + std::strerror(errno) +
             ".");
        return false;
    }
    bytes.fetch_add(size, std::memory_order_relaxed);
    lastWrite_ = std::chrono::steady_clock::now();
    if (closing) return true;
    // Writes into a file whose folder was removed still succeed, into a file
    // nobody can open again: the record is lost all the same.
    struct stat now {};
    if (::stat(file_.path.c_str(), &now) != 0 || now.st_dev != file_.device ||
        now.st_ino != file_.inode) {
        Fail("Recording stopped: " + file_.path + " is gone (the file or its folder was removed).");
        return false;
    }
    struct statvfs disk {};
    if (::fstatvfs(file_.fd, &disk) == 0) {
        freeBytes.store(static_cast<std::uint64_t>(disk.f_bavail) * disk.f_frsize,
                        std::memory_order_relaxed);
    }
    return true;
}

void RecordWriter::Close() {
    ::close(file_.fd);
    file_.fd = -1;
    out_.clear();
    unwritten_ = 0;
}

void RecordWriter::Fail(const std::string& reason) {
    {
        std::lock_guard lock(controlMutex);
        writeError = reason;
    }
    EndSession(file_.session);
    Close();
}

void RecordWriter::EndSession(std::uint64_t session) {
    std::lock_guard lock(queueMutex_);
    if (session != session_) return;
    accepting_ = false;
    recording.store(false, std::memory_order_release);
}

void RecordWriter::Run() {
    using Clock = std::chrono::steady_clock;
    std::vector<Entry> batch;
    for (bool quit = false; !quit;) {
        {
            std::unique_lock lock(queueMutex_);
            const auto ready = [this] { return quit_ || !queue_.empty(); };
            if (file_.fd < 0) {
                wake_.wait(lock, ready);
            } else {
                wake_.wait_until(lock, lastWrite_ + options_.flushEvery, ready);
            }
            batch.swap(queue_);
            quit = quit_;
        }
        for (Entry& entry : batch) {
            switch (entry.kind) {
                case Entry::Kind::Start: {
                    if (file_.fd >= 0) Close();
                    const std::string problem = Open(entry);
                    if (!problem.empty()) EndSession(entry.session);
                    if (entry.started) entry.started(problem);
                    break;
                }
                case Entry::Kind::Stop: {
                    RecordTotals totals;
                    if (file_.fd >= 0) {
                        if (entry.notRecordedBefore > 0) {
                            AppendNote(out_, entry.firstNotRecordedUs,
                                       NotRecordedText(entry.notRecordedBefore));
                        }
                        if (Flush(true)) {
                            recorded.fetch_add(std::exchange(unwritten_, 0),
                                               std::memory_order_relaxed);
                            Close();
                        }
                    }
                    {
                        std::lock_guard lock(controlMutex);
                        totals.fileName = fileName;
                    }
                    totals.framesRecorded = recorded.load(std::memory_order_relaxed);
                    totals.framesNotRecorded = entry.notRecordedTotal;
                    totals.bytes = bytes.load(std::memory_order_relaxed);
                    if (entry.stopped) entry.stopped(totals);
                    break;
                }
                case Entry::Kind::Frame:
                case Entry::Kind::Note:
                    if (file_.fd < 0) break;  // its file could not be made or written
                    Encode(entry);
                    if (entry.kind == Entry::Kind::Frame) {
                        // Counted once its block is in the kernel's hands, below.
                        ++unwritten_;
                    }
                    break;
            }
        }
        batch.clear();
        if (file_.fd < 0) continue;
        if (out_.size() < kWriteAt && Clock::now() - lastWrite_ < options_.flushEvery) continue;
        if (Flush()) recorded.fetch_add(std::exchange(unwritten_, 0), std::memory_order_relaxed);
    }
    if (file_.fd >= 0) Close();
}

SessionRecorder::SessionRecorder(RecorderOptions options)
    : options_(options), writer_(std::make_unique<RecordWriter>(options_)) {}

SessionRecorder::~SessionRecorder() = default;

void SessionRecorder::StartAsync(const std::string& path, bool replaceExisting, Started started) {
    writer_->RequestStart(path, replaceExisting, std::move(started));
}

void SessionRecorder::StopAsync(Stopped stopped) {
    writer_->RequestStop(std::move(stopped));
}

std::string SessionRecorder::Start(const std::string& path, bool replaceExisting) {
    std::promise<std::string> done;
    std::future<std::string> problem = done.get_future();
    StartAsync(path, replaceExisting,
               [&done](const std::string& reason) { done.set_value(reason); });
    return problem.get();
}

void SessionRecorder::Stop() {
    std::promise<void> done;
    std::future<void> closed = done.get_future();
    StopAsync([&done](const RecordTotals&) { done.set_value(); });
    closed.wait();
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

std::uint64_t SessionRecorder::BytesWritten() const {
    return writer_->bytes.load(std::memory_order_relaxed);
}

std::uint64_t SessionRecorder::FreeBytes() const {
    return writer_->freeBytes.load(std::memory_order_relaxed);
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
    entry.kind = Entry::Kind::Note;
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
