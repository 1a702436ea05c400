// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/console_connection.h"

#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <ctime>

#include "protocol/frame_description.h"
#include "protocol/status_report.h"
#include "sim/listener.h"
#include "sim/report_plan.h"

namespace tidewell::sim {

namespace {

using std::chrono::milliseconds;

// The capacity of readBuffer_ and so the most one recv can take. OnReadable does one such read per
// call; Close uses the same buffer to drain.
constexpr std::size_t kReadChunk = 64 * 1024;
// Reports per flood batch, and batches per turn of the loop, so that a flood
// never keeps the loop from reading what the console sends.
constexpr int kFloodBatchReports = 64;
// Together with the batch size this caps one call of PumpOut at 16 * 64 = 1024 flood reports.
constexpr int kFloodBatchesPerTurn = 16;
// Small, so that a console whose frames go unread soon meets a full window.
constexpr int kStopReadingReceiveBuffer = 4096;
// Unread input is drained before an orderly close so that the console sees
// the end of the stream rather than a reset; a bound keeps a fast sender from
// holding the loop.
constexpr std::size_t kDrainLimit = 1024 * 1024;

// The mask leaves at most four digits, so eight characters are enough; 0x1601 gives "1601" and
// 0x16 gives "0016".
std::string Hex16(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04x", value & 0xFFFFu);
    return text;
}

}  // namespace

// peer_ is read from fd_, not from the parameter, which has been moved from by then. This works
// because the class declares fd_ before peer_, and members are initialised in the order of
// declaration.
ConsoleConnection::ConsoleConnection(UniqueFd fd, unsigned number, FaultSet faults,
                                     milliseconds unpromptedPeriod, SimLog& log, SonarModel& model,
                                     Clock::time_point start, Clock::time_point now)
    : fd_(std::move(fd)),
      number_(number),
      peer_(PeerText(fd_.Get())),
      faults_(faults),
      unpromptedPeriod_(unpromptedPeriod),
      log_(log),
      model_(model),
      start_(start),
      lastHeard_(now),
      scratch_(std::make_unique<SonarMessage>()),
      readBuffer_(kReadChunk) {
    fcntl(fd_.Get(), F_SETFD, FD_CLOEXEC);
    // The flags are read first so that O_NONBLOCK is added to them. A full send buffer must come
    // back as an error and not block the loop.
    fcntl(fd_.Get(), F_SETFL, fcntl(fd_.Get(), F_GETFL) | O_NONBLOCK);
    // Every piece a fault cuts should go out when it is written, not coalesced.
    const int on = 1;
    setsockopt(fd_.Get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);

    log_.Line("connected  " + Name() +
              (faults_.Empty() ? std::string() : "  (faults: " + faults_.Describe() + ")"));
    if (faults_.Has(Fault::Silence)) {
        log_.Line("fault silence: nothing will be sent on this connection");
    }
    if (faults_.Has(Fault::Flood)) {
        log_.Line("fault flood: status reports without pause on this connection");
    }
    if (faults_.Has(Fault::StopReading)) {
        setsockopt(fd_.Get(), SOL_SOCKET, SO_RCVBUF, &kStopReadingReceiveBuffer,
                   sizeof kStopReadingReceiveBuffer);
        log_.Line("fault stop-reading: nothing from the console will be read");
    }
    // The first unasked report is due a whole period after connecting. Without a period, or under
    // silence, nextUnprompted_ stays empty and Service has no timer to run.
    if (unpromptedPeriod_.count() > 0 && !faults_.Has(Fault::Silence)) {
        log_.Line("a report every " + std::to_string(unpromptedPeriod_.count()) + " ms, unasked");
        nextUnprompted_ = now + unpromptedPeriod_;
    }
}

// The sets are compared by their text, which carries parameters too, so going from
// split-header:200 to split-header:500 is logged as a change. The timer starts afresh only when
// the period differs; calling this again with the same period does not put off the report already
// due.
void ConsoleConnection::SetFaults(const FaultSet& faults, milliseconds unpromptedPeriod,
                                  Clock::time_point now) {
    const std::string before = faults_.Describe();
    faults_ = faults;
    if (faults_.Describe() != before) {
        log_.Line("faults on " + Name() + " now: " + faults_.Describe());
    }
    if (unpromptedPeriod != unpromptedPeriod_) {
        unpromptedPeriod_ = unpromptedPeriod;
        if (unpromptedPeriod_.count() > 0) {
            nextUnprompted_ = now + unpromptedPeriod_;
        } else {
            nextUnprompted_.reset();
        }
    }
}

// Model time in whole milliseconds, with the fraction cut off. It counts from the simulator's
// start and not from this connection's, so that every connection asks the shared model about the
// same timeline.
milliseconds ConsoleConnection::SinceStart(Clock::time_point now) const {
    return std::chrono::duration_cast<milliseconds>(now - start_);
}

// With StopReading the mask may be 0, yet poll still reports a hang-up or an error, and OnReadable
// relies on that. POLLOUT is asked for only after a send would have blocked; a socket with room is
// writable all the time and would wake the loop without end.
short ConsoleConnection::PollEvents() const {
    short events = faults_.Has(Fault::StopReading) ? 0 : POLLIN;
    if (writeBlocked_) events |= POLLOUT;
    return events;
}

// Reads once, then handles each frame completed by those bytes. The tail of an unfinished frame
// has to live on in frames_, because the next call overwrites readBuffer_. An empty result means
// the connection goes on.
std::optional<ConsoleConnection::Ending> ConsoleConnection::OnReadable(Clock::time_point now) {
    if (faults_.Has(Fault::StopReading)) {
        // Only a hang-up or an error wakes a connection that is not read.
        int error = 0;
        socklen_t length = sizeof error;
        getsockopt(fd_.Get(), SOL_SOCKET, SO_ERROR, &error, &length);
        return Ending{std::string("connection lost: ") +
                      (error != 0 ? std::strerror(error) : "hung up")};
    }
    const ssize_t got = recv(fd_.Get(), readBuffer_.data(), readBuffer_.size(), MSG_DONTWAIT);
    if (got < 0) {
        // Nothing to read after all, or a signal came first; neither ends the connection.
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) return std::nullopt;
        return Ending{std::string("connection lost: ") + std::strerror(errno)};
    }
    if (got == 0) return Ending{"the console closed the connection"};
    // Set only after a read that brought bytes, so an error or the end of the stream does not
    // count as hearing from the console.
    lastHeard_ = now;

    std::span<const std::uint8_t> rest(readBuffer_.data(), static_cast<std::size_t>(got));
    while (const std::optional<FrameEvent> event = frames_.Take(rest)) {
        if (event->kind != FrameEvent::Kind::Frame) {
            // A console that breaks the frame rules is not searched for the next frame.
            return Ending{std::string("rx  bad frame (") + VerdictName(event->verdict) +
                          ": marker bytes " + Hex16(event->header.marker) + ", size " +
                          std::to_string(event->header.size) + "), closing the connection"};
        }
        OnFrame(event->bytes, now);
        // The hook run by OnFrame may have called EndSoon. Checking after each frame leaves
        // further frames in the same read unhandled.
        if (endSoon_) return endSoon_;
    }
    return std::nullopt;
}

// The order matters: the model takes the frame first, then the hook is told, and only then is a
// request answered, so the answer reflects whatever those two changed.
void ConsoleConnection::OnFrame(std::span<const std::uint8_t> frame, Clock::time_point now) {
    LoadMessage(frame, *scratch_);
    ++framesReceived_;
    log_.Line("rx  " + DescribeFrame(*scratch_));
    for (const std::string& change : model_.Apply(frame, SinceStart(now), std::time(nullptr))) {
        log_.Line(change);
    }
    if (hook_) hook_(frame, now);
    // A hook that ended the connection also withholds the answer to this frame.
    if (endSoon_) return;
    if (scratch_->header.messageType == kStatusRequestType) SendReport(now);
}

// Plans one report and queues its steps; the bytes go out later, from PumpOut. A report held back
// by silence or a stall is logged but neither counted nor given a sequence number.
void ConsoleConnection::SendReport(Clock::time_point now) {
    if (faults_.Has(Fault::Silence)) {
        log_.Line("fault silence: no report sent");
        return;
    }
    if (stalled_) {
        log_.Line("fault stall-mid-frame: the connection is stalled, no report sent");
        return;
    }
    // The connection's number and its report count make up the sequence: connection 3 starts at
    // 300000, and its eighth report has 300007. The cast keeps the low 32 bits.
    const std::uint32_t sequence = static_cast<std::uint32_t>(number_ * 100000u + reportsSent_);
    std::optional<FrameBytes> recorded = replay_ != nullptr ? replay_->NextReport() : std::nullopt;
    if (!recorded && replay_ != nullptr) {
        // The hand-over has to come before the call of Sample below, so that the first report from
        // the model already builds on the last recorded one.
        if (const auto last = replay_->TakeLastReport()) {
            // The model takes over where the record left off.
            model_.HandOver(ReadStatusReport(*last), SinceStart(now));
        }
    }
    const ReportPlan plan = recorded
                                ? PlanReport(faults_, std::move(*recorded), sequence)
                                : PlanReport(faults_, model_.Sample(SinceStart(now)), sequence);
    for (const std::string& note : plan.faultNotes) log_.Line(note);
    // A plan can come without a valid frame; then there is nothing to describe, but its steps are
    // queued all the same.
    if (!plan.validFrame.empty()) {
        LoadMessage(plan.validFrame, *scratch_);
        log_.Line("tx  " + DescribeFrame(*scratch_));
    }
    for (const OutStep& step : plan.steps) out_.Push(step, now);
    // Counts reports queued, whether or not their bytes ever reach the socket.
    ++reportsSent_;
}

// The frame goes past PlanReport, so faults that alter a report or cut it up do not touch it. It
// is not added to reportsSent_ either, which leaves the sequence numbers of reports unchanged.
void ConsoleConnection::SendFrame(FrameBytes frame, Clock::time_point now) {
    if (faults_.Has(Fault::Silence) || stalled_) {
        log_.Line(faults_.Has(Fault::Silence) ? "fault silence: the frame not sent"
                                              : "fault stall-mid-frame: the connection is "
                                                "stalled, the frame not sent");
        return;
    }
    // Described before the push below, which moves the frame away.
    LoadMessage(frame, *scratch_);
    log_.Line("tx  " + DescribeFrame(*scratch_));
    out_.Push({StepKind::Bytes, std::move(frame), {}}, now);
}

// Samples the model once and repeats that report 64 times, so the reports of one batch are
// identical. They are counted apart from reportsSent_ and not logged one by one.
void ConsoleConnection::QueueFloodBatch(Clock::time_point now) {
    const FrameBytes report = BuildStatusReport(model_.Sample(SinceStart(now)));
    FrameBytes batch;
    batch.reserve(report.size() * kFloodBatchReports);
    for (int i = 0; i < kFloodBatchReports; ++i) {
        batch.insert(batch.end(), report.begin(), report.end());
    }
    out_.Push({StepKind::Bytes, std::move(batch), {}}, now);
    floodReports_ += kFloodBatchReports;
}

std::optional<ConsoleConnection::Ending> ConsoleConnection::Service(Clock::time_point now) {
    if (endSoon_) return endSoon_;
    if (nextUnprompted_ && now >= *nextUnprompted_) {
        // Counted from now and not from the missed deadline, so a late turn causes no burst: with
        // a period of 1000 ms, a report due at 5000 and served at 5300 puts the next at 6300.
        nextUnprompted_ = now + unpromptedPeriod_;
        // SendReport would refuse a stalled connection too, but would log a line each period.
        if (!stalled_) SendReport(now);
    }
    return PumpOut(now);
}

// Writes until the queue is empty, the socket is full, a step has to wait or the connection ends.
// After a full socket it does nothing until OnWritable clears writeBlocked_.
std::optional<ConsoleConnection::Ending> ConsoleConnection::PumpOut(Clock::time_point now) {
    floodPending_ = false;
    if (writeBlocked_) return std::nullopt;
    const bool flooding = faults_.Has(Fault::Flood);
    for (int batches = 0;;) {
        // The flood refills only an empty queue. Reports already queued go out first, and no more
        // than one batch waits in memory.
        if (out_.Empty() && flooding && !stalled_) {
            if (batches++ == kFloodBatchesPerTurn) {
                floodPending_ = true;
                return std::nullopt;
            }
            QueueFloodBatch(now);
        }
        if (out_.Empty()) return std::nullopt;
        int error = 0;
        switch (out_.Pump(fd_.Get(), now, error)) {
            // Leaves the switch but not the loop: the next pass queues another flood batch or
            // finds the queue empty and returns.
            case OutQueue::Outcome::Drained:
                break;
            case OutQueue::Outcome::WouldBlock:
                writeBlocked_ = true;
                return std::nullopt;
            case OutQueue::Outcome::Waiting:
                return std::nullopt;
            case OutQueue::Outcome::Stall:
                // Nothing in this class sets stalled_ back, so the stall lasts as long as the
                // connection, even if SetFaults takes the fault off. What was queued behind it is
                // dropped.
                stalled_ = true;
                out_.Clear();
                return std::nullopt;
            case OutQueue::Outcome::Close:
                return Ending{"closed by the simulator in the middle of a frame"};
            case OutQueue::Outcome::Reset:
                return Ending{"reset by the simulator", true};
            case OutQueue::Outcome::Failed:
                return Ending{std::string("send failed: ") + std::strerror(error)};
        }
    }
}

// The earlier of the report timer and the queue's head. An empty result means that only the socket
// can give this connection work.
std::optional<ConsoleConnection::Clock::time_point> ConsoleConnection::NextDeadline(
    Clock::time_point now) const {
    if (floodPending_) return now;
    std::optional<Clock::time_point> next = nextUnprompted_;
    // A blocked queue waits for POLLOUT. Its head may be long overdue, and reporting that would
    // make the loop spin.
    if (!writeBlocked_) {
        const auto due = out_.HeadDue();
        if (due && (!next || *due < *next)) next = due;
    }
    return next;
}

void ConsoleConnection::Close(const Ending& ending) {
    const int fd = fd_.Get();
    if (ending.abortive) {
        // Lingering switched on with a time of zero makes the close discard unsent data and send a
        // reset.
        const linger abortive{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    } else if (!faults_.Has(Fault::StopReading)) {
        for (std::size_t drained = 0; drained < kDrainLimit;) {
            const ssize_t got = recv(fd, readBuffer_.data(), readBuffer_.size(), MSG_DONTWAIT);
            // Ends at the end of the stream, at an error or when nothing is waiting. With full
            // reads of 64 KiB the limit is reached after 16 rounds.
            if (got <= 0) break;
            drained += static_cast<std::size_t>(got);
        }
    }
    std::string totals = "frames received " + std::to_string(framesReceived_) + ", reports sent " +
                         std::to_string(reportsSent_);
    if (floodReports_ > 0) totals += ", flood reports " + std::to_string(floodReports_);
    totals += ", bytes sent " + std::to_string(out_.BytesSent());
    log_.Line("disconnected  " + Name() + ": " + ending.reason + " (" + totals + ")");
    fd_.Reset();
}

}  // namespace tidewell::sim
