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
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "protocol/wire_bytes.h"
#include "record/pcapng_blocks.h"

namespace tidewell::record {

namespace {

// The writer wakes once this much has gathered (or at the flush interval,
// whichever comes first) and hands it to the kernel in one write.
constexpr std::size_t kWriteAt = 256 * 1024;
// Notes (link events) may pass a full buffer by this many bytes: a link drop
// is what a reader most needs to see.
constexpr std::size_t kNoteRoom = 64 * 1024;
// A batch this large changes hands whole, its buffer for one of the writer's
// spare ones, instead of being copied; smaller ones are copied together.
constexpr std::size_t kHandOverAt = 64 * 1024;
// Written buffers kept for batches to take, with their room.
constexpr std::size_t kSpareBuffers = 4;

// Encoded records, or a request, in the order they were given. Records gather
// in the writer's open buffer; a request seals what gathered before it.
struct Sealed {
    enum class Kind : std::uint8_t { Records, Start, Stop };
    Kind kind = Kind::Records;
    std::string bytes;  // Records: whole blocks
    std::uint64_t frames = 0;
    std::string path;  // Start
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

bool WriteAll(int fd, std::string_view out) {
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t wrote = ::write(fd, out.data() + done, out.size() - done);
        if (wrote < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

// Blocks of frames as AppendFramePacket wrote them, back to back.
std::uint32_t BlockLength(std::string_view blocks, std::size_t at) {
    return ReadWord({reinterpret_cast<const std::uint8_t*>(blocks.data()), blocks.size()}, at + 4);
}
std::int64_t BlockTimeUs(std::string_view blocks, std::size_t at) {
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(blocks.data()),
                                              blocks.size());
    return static_cast<std::int64_t>(std::uint64_t{ReadWord(bytes, at + 12)} << 32 |
                                     ReadWord(bytes, at + 16));
}

}  // namespace

// The buffer and the writer thread, which alone touches the file. Frames,
// notes and requests come from any thread; they take the buffer's lock only
// to append to it, and the writer only to take what gathered.
class RecordWriter {
  public:
    explicit RecordWriter(const RecorderOptions& options)
        : options_(options), thread_([this] { Run(); }) {}
    ~RecordWriter();

    void RequestStart(const std::string& path, bool replaceExisting,
                      SessionRecorder::Started started);
    void RequestStop(SessionRecorder::Stopped stopped);
    void PushFrame(Direction direction, std::int64_t timeUs, std::span<const std::uint8_t> frame);
    // Whole frame blocks, `frames` of them, encoded by a batch; `blocks` may
    // come back as another, empty buffer.
    void PushFrames(std::string& blocks, std::uint64_t frames);
    void PushNote(std::int64_t timeUs, const std::string& text);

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
    std::string Open(const Sealed& start);
    // Hands blocks to the kernel; false (the file closed, the error kept) when
    // it cannot.
    bool Write(std::string_view blocks, std::uint64_t frames);
    // While the record goes on: checks that the file is still there.
    bool CheckFile();
    void Close();
    void Fail(const std::string& reason);
    // Stops taking frames for `session` unless a newer one has started.
    void EndSession(std::uint64_t session);
    void CloseForStop(Sealed& stop);

    // Under queueMutex_: the room left for `size` more bytes (notes may use
    // kNoteRoom more); a frame that does not fit is counted as not recorded.
    bool Fits(std::size_t size, bool note) const;
    void CountNotRecorded(std::uint64_t frames, std::int64_t firstUs);
    // Writes the note of frames not recorded just before, if any, into open_.
    void NoteNotRecorded();
    // Moves what gathered in open_ into the queue, ahead of a request.
    void Seal();
    // Whether the writer is to be woken after open_ grew.
    bool WakeForWrite();

    const RecorderOptions options_;
    OpenFile file_;  // the writer thread's alone
    std::chrono::steady_clock::time_point lastWrite_;

    std::mutex queueMutex_;  // guards the members below
    std::condition_variable wake_;
    std::vector<Sealed> queue_;
    std::string open_;  // records gathering after the last request
    std::uint64_t openFrames_ = 0;
    // Requests in queue_, and bytes of records in queue_ and open_: what the
    // writer has not yet taken.
    std::size_t requests_ = 0;
    std::size_t gathered_ = 0;
    std::vector<std::string> spares_;
    // Bytes given and not yet written (or dropped by the writer).
    std::size_t held_ = 0;
    bool writerAsleep_ = false;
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

void RecordWriter::Seal() {
    if (open_.empty()) return;
    Sealed records;
    records.bytes = std::move(open_);
    records.frames = std::exchange(openFrames_, 0);
    queue_.push_back(std::move(records));
    open_.clear();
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
        Seal();
        Sealed start;
        start.kind = Sealed::Kind::Start;
        start.path = path;
        start.replaceExisting = replaceExisting;
        start.session = ++session_;
        start.started = std::move(started);
        queue_.push_back(std::move(start));
        ++requests_;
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
        if (accepting_) NoteNotRecorded();
        Seal();
        Sealed stop;
        stop.kind = Sealed::Kind::Stop;
        stop.session = session_;
        stop.notRecordedTotal = notRecorded.load(std::memory_order_relaxed);
        stop.stopped = std::move(stopped);
        queue_.push_back(std::move(stop));
        ++requests_;
        accepting_ = false;
        pendingNotRecorded_ = 0;
        recording.store(false, std::memory_order_release);
    }
    wake_.notify_one();
}

bool RecordWriter::Fits(std::size_t size, bool note) const {
    return held_ + size <= options_.queueBytes + (note ? kNoteRoom : 0);
}

void RecordWriter::CountNotRecorded(std::uint64_t frames, std::int64_t firstUs) {
    if (frames == 0) return;
    if (pendingNotRecorded_ == 0) firstNotRecordedUs_ = firstUs;
    pendingNotRecorded_ += frames;
    notRecorded.fetch_add(frames, std::memory_order_relaxed);
}

void RecordWriter::NoteNotRecorded() {
    if (pendingNotRecorded_ == 0) return;
    const std::size_t before = open_.size();
    AppendNote(open_, firstNotRecordedUs_, NotRecordedText(pendingNotRecorded_));
    held_ += open_.size() - before;
    gathered_ += open_.size() - before;
    pendingNotRecorded_ = 0;
}

bool RecordWriter::WakeForWrite() {
    // One wake per write, not per frame: a writer already awake takes what
    // gathered when it next looks.
    if (!writerAsleep_ || gathered_ < kWriteAt) return false;
    writerAsleep_ = false;
    return true;
}

// Never waits for the writer: the lock only guards an append or a swap.
void RecordWriter::PushFrame(Direction direction, std::int64_t timeUs,
                             std::span<const std::uint8_t> frame) {
    bool wake = false;
    {
        std::lock_guard lock(queueMutex_);
        if (!accepting_) return;
        const std::size_t before = open_.size();
        pcapng::AppendFramePacket(open_, direction, timeUs, frame);
        const std::size_t size = open_.size() - before;
        if (!Fits(size, false)) {
            open_.resize(before);
            CountNotRecorded(1, timeUs);
            return;
        }
        if (pendingNotRecorded_ > 0) {
            // The note goes before the frame that ends the gap.
            const std::string block = open_.substr(before);
            open_.resize(before);
            NoteNotRecorded();
            open_.append(block);
        }
        held_ += size;
        gathered_ += size;
        ++openFrames_;
        wake = WakeForWrite();
    }
    if (wake) wake_.notify_one();
}

void RecordWriter::PushFrames(std::string& blocks, std::uint64_t frames) {
    bool wake = false;
    {
        std::lock_guard lock(queueMutex_);
        if (!accepting_) return;
        std::size_t fit = blocks.size();
        std::uint64_t kept = frames;
        if (!Fits(fit, false)) {
            // As many whole frames as there is room for.
            const std::size_t room = options_.queueBytes - std::min(held_, options_.queueBytes);
            fit = 0;
            kept = 0;
            for (std::uint32_t length; fit < blocks.size() &&
                                       (length = BlockLength(blocks, fit)) > 0 &&
                                       fit + length <= room;) {
                fit += length;
                ++kept;
            }
        }
        // The frames lost before come first, then the frames kept, then the
        // frames lost now.
        const std::int64_t lostUs = kept < frames ? BlockTimeUs(blocks, fit) : 0;
        if (kept > 0) {
            NoteNotRecorded();
            if (fit == blocks.size() && fit >= kHandOverAt) {
                Seal();
                Sealed records;
                records.bytes.swap(blocks);
                records.frames = kept;
                queue_.push_back(std::move(records));
                if (!spares_.empty()) {
                    blocks.swap(spares_.back());
                    spares_.pop_back();
                }
            } else {
                open_.append(blocks, 0, fit);
                openFrames_ += kept;
            }
            held_ += fit;
            gathered_ += fit;
            wake = WakeForWrite();
        }
        CountNotRecorded(frames - kept, lostUs);
    }
    if (wake) wake_.notify_one();
}

void RecordWriter::PushNote(std::int64_t timeUs, const std::string& text) {
    std::string block;
    AppendNote(block, timeUs, text);
    std::lock_guard lock(queueMutex_);
    if (!accepting_ || !Fits(block.size(), true)) return;
    NoteNotRecorded();
    open_.append(block);
    held_ += block.size();
    gathered_ += block.size();
}

std::string RecordWriter::Open(const Sealed& start) {
    const std::string& path = start.path;
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (start.replaceExisting ? O_TRUNC : O_EXCL);
    const int fd = ::open(path.c_str(), flags, 0666);
    if (fd < 0) {
        if (errno == EEXIST) return path + " already exists.";
        return "Cannot create " + path + ": " + std::strerror(errno) + ".";
    }
    std::string header;
    pcapng::AppendSectionHeader(header, "tidewell " TIDEWELL_VERSION);
    pcapng::AppendInterface(header, pcapng::kLinkUpperPdu);
    struct stat made {};
    if (!WriteAll(fd, header) || ::fstat(fd, &made) != 0) {
        const std::string reason = std::strerror(errno);
        ::close(fd);
        return "Cannot write to " + path + ": " + reason + ".";
    }
    file_ = {fd, path, start.session, made.st_dev, made.st_ino};
    recorded.store(0, std::memory_order_relaxed);
    bytes.store(header.size(), std::memory_order_relaxed);
    lastWrite_ = std::chrono::steady_clock::now();
    return {};
}

bool RecordWriter::Write(std::string_view blocks, std::uint64_t frames) {
    if (!blocks.empty() && !WriteAll(file_.fd, blocks)) {
        Fail("Recording stopped: cannot write to " + file_.path + ": " + std::strerror(errno) +
             ".");
        return false;
    }
    bytes.fetch_add(blocks.size(), std::memory_order_relaxed);
    // Counted once its block is in the kernel's hands.
    recorded.fetch_add(frames, std::memory_order_relaxed);
    lastWrite_ = std::chrono::steady_clock::now();
    return true;
}

bool RecordWriter::CheckFile() {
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

void RecordWriter::CloseForStop(Sealed& stop) {
    if (file_.fd >= 0) Close();
    RecordTotals totals;
    {
        std::lock_guard lock(controlMutex);
        totals.fileName = fileName;
    }
    totals.framesRecorded = recorded.load(std::memory_order_relaxed);
    totals.framesNotRecorded = stop.notRecordedTotal;
    totals.bytes = bytes.load(std::memory_order_relaxed);
    if (stop.stopped) stop.stopped(totals);
}

void RecordWriter::Run() {
    std::vector<Sealed> batch;
    std::string out;
    std::uint64_t outFrames = 0;
    for (bool quit = false; !quit;) {
        {
            std::unique_lock lock(queueMutex_);
            const auto ready = [this] { return quit_ || requests_ > 0 || gathered_ >= kWriteAt; };
            if (!ready()) {
                writerAsleep_ = true;
                if (file_.fd < 0) {
                    wake_.wait(lock, ready);
                } else {
                    wake_.wait_until(lock, lastWrite_ + options_.flushEvery, ready);
                }
                writerAsleep_ = false;
            }
            batch.swap(queue_);
            // The records' buffers change hands: the open one is written
            // while the written one, kept with its room, gathers the next.
            out.swap(open_);
            outFrames = std::exchange(openFrames_, 0);
            requests_ = 0;
            gathered_ = 0;
            quit = quit_;
        }
        std::size_t taken = out.size();
        for (Sealed& item : batch) {
            switch (item.kind) {
                case Sealed::Kind::Start: {
                    if (file_.fd >= 0) Close();
                    const std::string problem = Open(item);
                    if (!problem.empty()) EndSession(item.session);
                    if (item.started) item.started(problem);
                    break;
                }
                case Sealed::Kind::Stop:
                    CloseForStop(item);
                    break;
                case Sealed::Kind::Records:
                    taken += item.bytes.size();
                    // Records of a file that could not be made or written are dropped.
                    if (file_.fd >= 0) Write(item.bytes, item.frames);
                    item.bytes.clear();
                    break;
            }
        }
        if (file_.fd >= 0 && Write(out, outFrames)) CheckFile();
        out.clear();
        std::lock_guard lock(queueMutex_);
        held_ -= taken;
        for (Sealed& item : batch) {
            if (item.kind != Sealed::Kind::Records || spares_.size() >= kSpareBuffers) continue;
            spares_.push_back(std::move(item.bytes));
        }
        batch.clear();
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
    writer_->PushFrame(direction, timeUs, frame);
}

void SessionRecorder::NoteEvent(std::int64_t timeUs, std::string text) {
    if (!writer_->recording.load(std::memory_order_acquire)) return;
    writer_->PushNote(timeUs, text);
}

void FrameBatch::Add(Direction direction, std::int64_t timeUs,
                     std::span<const std::uint8_t> frame) {
    if (!recorder_.IsRecording()) return;
    pcapng::AppendFramePacket(encoded_, direction, timeUs, frame);
    ++frames_;
    if (encoded_.size() >= kWriteAt) Hand();
}

void FrameBatch::Hand() {
    if (frames_ == 0) return;
    recorder_.writer_->PushFrames(encoded_, frames_);
    encoded_.clear();
    frames_ = 0;
}

std::string SessionRecorder::DefaultFileName(std::time_t now) {
    std::tm local{};
    ::localtime_r(&now, &local);
    char name[64];
    std::strftime(name, sizeof name, "tidewell-%Y%m%d-%H%M%S.pcapng", &local);
    return name;
}

}  // namespace tidewell::record
