// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/replay.h"

#include <cmath>
#include <cstdio>

namespace tidewell::sim {

namespace {

bool IsReport(const RecordedFrame& recorded) {
    return recorded.messageType == kStatusReportType;
}

std::unique_ptr<TopsideFrames> OpenFrames(const std::string& path, std::string& error) {
    auto reader = record::CaptureReader::Open(path, kRecordPort, error);
    if (!reader) {
        error = path + ": " + (error.empty() ? "cannot be read" : error);
        return nullptr;
    }
    return std::make_unique<TopsideFrames>(std::move(reader));
}

std::string Seconds(std::int64_t us) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s", static_cast<double>(us) / 1e6);
    return text;
}

}  // namespace

std::unique_ptr<Replay> Replay::Open(const std::string& path, double speed, SimLog& log,
                                     std::string& error) {
    auto reports = OpenFrames(path, error);
    auto others = reports ? OpenFrames(path, error) : nullptr;
    if (!others) return nullptr;
    std::unique_ptr<Replay> replay(
        new Replay(path, speed, log, std::move(reports), std::move(others)));
    if (!replay->nextReport_ && !replay->nextOther_) {
        const std::string& problem = replay->reports_->Problem();
        error = path + ": no frame from the topside program on port " +
                std::to_string(kRecordPort) + (problem.empty() ? "" : " (" + problem + ")");
        return nullptr;
    }
    return replay;
}

Replay::Replay(std::string name, double speed, SimLog& log, std::unique_ptr<TopsideFrames> reports,
               std::unique_ptr<TopsideFrames> others)
    : name_(std::move(name)),
      speed_(speed),
      log_(log),
      reports_(std::move(reports)),
      others_(std::move(others)) {
    FetchReport();
    FetchOther();
}

void Replay::FetchReport() {
    do {
        nextReport_ = reports_->Next();
    } while (nextReport_ && !IsReport(*nextReport_));
}

void Replay::FetchOther() {
    do {
        nextOther_ = others_->Next();
    } while (nextOther_ && IsReport(*nextOther_));
}

std::string Replay::Ending(const TopsideFrames& frames) const {
    std::string text;
    if (!frames.Problem().empty()) {
        text += "; the record could be read no further: " + frames.Problem();
    }
    if (frames.SkippedBytes() > 0) {
        text += "; " + std::to_string(frames.SkippedBytes()) +
                " bytes from the topside program that were no frame skipped";
    }
    if (frames.LostBytes() > 0) {
        text += "; " + std::to_string(frames.LostBytes()) +
                " bytes from the topside program missing from the capture";
    }
    return text;
}

std::optional<FrameBytes> Replay::NextReport() {
    if (!nextReport_) {
        if (!reportsOverSaid_) {
            reportsOverSaid_ = true;
            log_.Line("replay: the record's status reports have run out after " +
                      std::to_string(reportsReplayed_) + Ending(*reports_) +
                      "; the model answers from now on");
        }
        return std::nullopt;
    }
    ++reportsReplayed_;
    const std::int64_t offset = nextReport_->timeUs - reports_->StartUs().value_or(0);
    log_.Line("replay: status report " + std::to_string(reportsReplayed_) +
              " of the record, recorded at +" + Seconds(offset));
    FrameBytes frame = std::move(nextReport_->frame);
    FetchReport();
    return frame;
}

std::optional<std::chrono::microseconds> Replay::NextFrameDue() const {
    if (!nextOther_) return std::nullopt;
    const auto offset =
        static_cast<double>(nextOther_->timeUs - others_->StartUs().value_or(0)) / speed_;
    return std::chrono::microseconds(static_cast<std::int64_t>(std::max(0.0, std::round(offset))));
}

FrameBytes Replay::TakeFrame() {
    if (!nextOther_) return {};
    ++othersSent_;
    const std::int64_t offset = nextOther_->timeUs - others_->StartUs().value_or(0);
    log_.Line("replay: frame recorded at +" + Seconds(offset));
    FrameBytes frame = std::move(nextOther_->frame);
    FetchOther();
    return frame;
}

void Replay::SayIfFramesOver() {
    if (nextOther_ || othersOverSaid_ || othersSent_ == 0) return;
    othersOverSaid_ = true;
    log_.Line("replay: the record's other frames have all gone (" + std::to_string(othersSent_) +
              ")" + Ending(*others_));
}

}  // namespace tidewell::sim
