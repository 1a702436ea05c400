// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/replay.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>

namespace tidewell::sim {

namespace {

// Frames that wait for their turn while the other kind is read past them.
constexpr std::size_t kQueueBound = 65536;

// Decides which of the two queues a frame joins: reports are handed out by NextReport, all other
// frames by their recorded time.
bool IsReport(const RecordedFrame& recorded) {
    return recorded.messageType == kStatusReportType;
}

// Rounded to milliseconds: 1234567 becomes "1.235 s".
std::string Seconds(std::int64_t us) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s", static_cast<double>(us) / 1e6);
    return text;
}

// How long after `start` a time lies; a difference beyond the range (times a
// file put at the two ends of it) stays at the end of the range.
std::int64_t Since(std::int64_t time, std::int64_t start) {
    std::int64_t offset = 0;
    // Plain signed subtraction would be undefined on overflow; the builtin reports it instead.
    if (__builtin_sub_overflow(time, start, &offset)) {
        return time > start ? std::numeric_limits<std::int64_t>::max()
                            : std::numeric_limits<std::int64_t>::min();
    }
    return offset;
}

}  // namespace

// Reads ahead to the first frame of each kind, so an unusable record fails here. One kind is
// enough; with neither, `error` gets the first explanation found: a read problem, an early end, or
// the reader's own reason.
std::unique_ptr<Replay> Replay::Open(const std::string& path, double speed, SimLog& log,
                                     std::string& error) {
    auto reader = record::CaptureReader::Open(path, kTopsidePort, error);
    if (!reader) {
        error = path + ": " + (error.empty() ? "cannot be read" : error);
        return nullptr;
    }
    std::unique_ptr<Replay> replay(
        new Replay(path, speed, log, std::make_unique<TopsideFrames>(std::move(reader))));
    replay->Fill(replay->reports_);
    replay->Fill(replay->others_);
    if (replay->reports_.empty() && replay->others_.empty()) {
        const TopsideFrames& frames = *replay->frames_;
        std::string why = frames.Problem();
        if (why.empty()) why = frames.Reader().EndsEarly(0);
        if (why.empty()) why = frames.Reader().WhyNothing();
        error = path + ": no frame from the topside program on port " +
                std::to_string(kTopsidePort) + (why.empty() ? "" : " (" + why + ")");
        return nullptr;
    }
    return replay;
}

Replay::Replay(std::string name, double speed, SimLog& log, std::unique_ptr<TopsideFrames> frames)
    : name_(std::move(name)), speed_(speed), log_(log), frames_(std::move(frames)) {}

// Reads on until `wanted` has a frame or the record ends. Frames of the other kind met on the way
// are kept in their own queue, so asking for one kind loses nothing of the other up to the bound.
void Replay::Fill(Queue& wanted) {
    while (wanted.empty()) {
        std::optional<RecordedFrame> frame = frames_->Next();
        if (!frame) return;
        ++framesRead_;
        Queue& into = IsReport(*frame) ? reports_ : others_;
        // Only the other queue can be full here, since the loop runs only while `wanted` is empty.
        // With 65536 frames waiting, the next one pushes out the oldest.
        if (into.size() == kQueueBound) {
            into.pop_front();
            // Logged for the first frame only; Ending gives the total.
            if (passedOver_++ == 0) {
                log_.Line("replay: more than " + std::to_string(kQueueBound) +
                          " frames of one kind waiting while the other is read; the oldest are "
                          "passed over");
            }
        }
        into.push_back(std::move(*frame));
    }
}

// Each part begins with "; " so that it can follow any sentence; after a clean run the text is
// empty.
std::string Replay::Ending() const {
    std::string text;
    const TopsideFrames& frames = *frames_;
    if (!frames.Problem().empty()) {
        text += "; the record could be read no further: " + frames.Problem();
    }
    if (const std::string cut = frames.Reader().EndsEarly(framesRead_); !cut.empty()) {
        text += "; " + cut;
    }
    if (frames.SkippedBytes() > 0) {
        text += "; " + std::to_string(frames.SkippedBytes()) +
                " bytes from the topside program that were no frame skipped";
    }
    if (frames.LostBytes() > 0) {
        text += "; " + std::to_string(frames.LostBytes()) +
                " bytes from the topside program missing from the capture";
    }
    if (passedOver_ > 0) text += "; " + std::to_string(passedOver_) + " frames passed over";
    return text;
}

// Measured from the record's first entry of any kind; without a start time the frame counts as its
// own start, giving +0.000 s.
std::string Replay::Offset(const RecordedFrame& frame) const {
    return Seconds(Since(frame.timeUs, frames_->StartUs().value_or(frame.timeUs)));
}

// Opens the record anew and returns whether it has a report to play. The old frames and queues are
// replaced only once the new reader is open, so a failure leaves them as they were.
bool Replay::Restart() {
    struct stat info {};
    std::string error;
    std::unique_ptr<record::CaptureReader> reader;
    // A pipe or similar cannot be read a second time, so only a regular file is reopened.
    if (stat(name_.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        error = "not a file that can be read again";
    } else {
        reader = record::CaptureReader::Open(name_, kTopsidePort, error);
    }
    if (!reader) {
        log_.Line("replay: cannot play the record again (" + error + ")");
        // Keeps NextReport from trying again, and logging the failure again, at each request.
        loop_ = false;
        return false;
    }
    frames_ = std::make_unique<TopsideFrames>(std::move(reader));
    // Other frames still waiting from the last pass are dropped; their times belong to that pass.
    reports_.clear();
    others_.clear();
    // These count one pass only, while reportsReplayed_ and passedOver_ run on across restarts.
    framesRead_ = 0;
    othersSent_ = 0;
    othersOverSaid_ = false;
    ++restarts_;
    log_.Line("replay: the record's status reports have run out after " +
              std::to_string(reportsReplayed_) + "; again from its start (--loop)");
    Fill(reports_);
    return !reports_.empty();
}

// The next recorded report, or nothing once they have run out, when the model answers instead. The
// end is logged once.
std::optional<FrameBytes> Replay::NextReport() {
    Fill(reports_);
    // Without a report replayed so far, starting over would only read the whole record again for
    // nothing.
    if (reports_.empty() && loop_ && reportsReplayed_ > 0) Restart();
    if (reports_.empty()) {
        if (!reportsOverSaid_) {
            reportsOverSaid_ = true;
            log_.Line("replay: the record's status reports have run out after " +
                      std::to_string(reportsReplayed_) + Ending() +
                      "; the model answers from now on");
        }
        return std::nullopt;
    }
    ++reportsReplayed_;
    log_.Line("replay: status report " + std::to_string(reportsReplayed_) +
              " of the record, recorded at +" + Offset(reports_.front()));
    FrameBytes frame = std::move(reports_.front().frame);
    reports_.pop_front();
    // A copy stays behind for TakeLastReport.
    lastReport_ = frame;
    return frame;
}

// Hands out the last report once; the exchange leaves none for a second call. It looks only at
// reports already queued and does not read on in the record.
std::optional<FrameBytes> Replay::TakeLastReport() {
    if (!reports_.empty()) return std::nullopt;
    return std::exchange(lastReport_, std::nullopt);
}

// When the next other frame is due, counted from the start and scaled by the speed: one recorded
// at +10 s is due at 5 s with speed 2. Nothing if no such frame is left.
std::optional<std::chrono::microseconds> Replay::NextFrameDue() {
    Fill(others_);
    if (others_.empty()) return std::nullopt;
    const std::int64_t since =
        Since(others_.front().timeUs, frames_->StartUs().value_or(others_.front().timeUs));
    const double due = std::round(static_cast<double>(since) / speed_);
    // Compared as doubles, so that no time beyond the range is ever converted.
    if (!(due < static_cast<double>(kFarthestDue.count()))) return kFarthestDue;
    // A frame stamped earlier than the record's first entry has a negative offset and is due at
    // once.
    return std::chrono::microseconds(static_cast<std::int64_t>(std::max(0.0, due)));
}

// Does not check the time; that is for the caller to ask of NextFrameDue. Returns an empty frame
// if none is left.
FrameBytes Replay::TakeFrame() {
    Fill(others_);
    if (others_.empty()) return {};
    ++othersSent_;
    log_.Line("replay: frame recorded at +" + Offset(others_.front()));
    FrameBytes frame = std::move(others_.front().frame);
    others_.pop_front();
    return frame;
}

// Silent for a record that had no other frames to send. Restart clears the flag, so each pass can
// report its own end.
void Replay::SayIfFramesOver() {
    if (othersOverSaid_ || othersSent_ == 0) return;
    // An empty queue alone does not prove the end, so this reads on before saying so.
    Fill(others_);
    if (!others_.empty()) return;
    othersOverSaid_ = true;
    log_.Line("replay: the record's other frames have all gone (" + std::to_string(othersSent_) +
              ")" + Ending());
}

}  // namespace tidewell::sim
