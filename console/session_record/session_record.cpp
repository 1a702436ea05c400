// SPDX-License-Identifier: GPL-3.0-or-later
#include "console/session_record/session_record.h"

#include <ctime>
#include <memory>
#include <string_view>

namespace tidewell {
namespace {

// The first note of a record says since when the link it starts on has been up.
constexpr std::string_view kStartedConnected = "Recording started; link connected since ";
constexpr std::string_view kStartedUnconnected = "Recording started; link not connected";
constexpr std::string_view kStoppedNote = "Recording stopped";

// "19:53:20.4 UTC": the time of day to a tenth of a second.
std::string TimeOfDayText(std::int64_t timeUs) {
    const std::time_t seconds = static_cast<std::time_t>(timeUs / 1'000'000);
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%H:%M:%S", &utc);
    return std::string(text) + "." + std::to_string(timeUs / 100'000 % 10) + " UTC";
}

}  // namespace

SessionRecord::SessionRecord(record::RecorderOptions options, std::function<std::int64_t()> clockUs)
    : clockUs_(std::move(clockUs)), recorder_(options) {}

FrameTap SessionRecord::Tap() {
    FrameTap tap;
    // The worker's frames are gathered and handed to the recorder once per
    // burst; the recorder never blocks, as the worker needs.
    auto batch = std::make_shared<record::FrameBatch>(recorder_);
    tap.onFrame = [batch](TapDirection direction, std::int64_t timeUs,
                          std::span<const std::uint8_t> frame) {
        batch->Add(direction == TapDirection::Sent ? record::Direction::ToTopside
                                                   : record::Direction::FromTopside,
                   timeUs, frame);
    };
    tap.onBurstEnd = [batch] { batch->Hand(); };
    tap.clockUs = clockUs_;
    return tap;
}

void SessionRecord::Start(const std::string& path, bool replaceExisting,
                          std::optional<std::int64_t> connectedSinceUs) {
    if (recorder_.IsRecording()) Stop();
    startedUs_ = clockUs_();
    recorder_.StartAsync(path, replaceExisting, [this](const std::string& problem) {
        Tell({problem.empty() ? SessionRecordNews::Kind::Started
                              : SessionRecordNews::Kind::NotStarted,
              problem,
              {},
              0});
    });
    Note(connectedSinceUs ? std::string(kStartedConnected) + TimeOfDayText(*connectedSinceUs)
                          : std::string(kStartedUnconnected));
}

void SessionRecord::Stop() {
    Note(std::string(kStoppedNote));
    const std::int64_t startedUs = startedUs_;
    const std::int64_t stoppedUs = clockUs_();
    recorder_.StopAsync([this, startedUs, stoppedUs](const record::RecordTotals& totals) {
        Tell({SessionRecordNews::Kind::Stopped, {}, totals, stoppedUs - startedUs});
    });
}

void SessionRecord::NoteLinkChange(LinkChange change, std::string_view detail) {
    Note(LinkChangeNote(change, detail));
}

void SessionRecord::NoteMark(std::int64_t timeUs, std::string_view text) {
    recorder_.NoteEvent(timeUs, std::string(record::kMarkNotePrefix).append(text));
}

void SessionRecord::Note(std::string text) {
    recorder_.NoteEvent(clockUs_(), std::move(text));
}

void SessionRecord::SetNewsWake(std::function<void()> wake) {
    std::lock_guard lock(newsMutex_);
    wake_ = std::move(wake);
}

void SessionRecord::Tell(SessionRecordNews news) {
    // The wake is called under the lock, so that once SetNewsWake has cleared
    // it, no call into its old owner is still on its way.
    std::lock_guard lock(newsMutex_);
    news_.push_back(std::move(news));
    if (wake_) wake_();
}

std::vector<SessionRecordNews> SessionRecord::TakeNews() {
    std::vector<SessionRecordNews> news;
    {
        std::lock_guard lock(newsMutex_);
        news.swap(news_);
    }
    // The writer has let go of the file: the record ends, and says what it holds.
    if (std::optional<std::string> error = recorder_.TakeWriteError()) {
        news.push_back({SessionRecordNews::Kind::Failed, *error, {}, 0});
        Stop();
    }
    for (const SessionRecordNews& item : news) {
        if (item.kind == SessionRecordNews::Kind::Stopped) lastStopped_ = item;
    }
    return news;
}

}  // namespace tidewell
