// SPDX-License-Identifier: GPL-3.0-or-later
#include "console/session_record/session_record.h"

#include <sys/stat.h>

#include <iterator>

namespace tidewell {
namespace {

struct NoteText {
    LinkChange change;
    std::string_view text;
};
// A reader of the record finds the console's link changes by these words; an
// address follows its note after ": ".
constexpr NoteText kNoteTexts[] = {
    {LinkChange::Up, "Link connected"},
    {LinkChange::Down, "Link lost"},
    {LinkChange::Silent, "Link silent too long: dropped"},
    {LinkChange::AddressApplied, "Address applied"},
    {LinkChange::ReconnectRequested, "Reconnecting"},
};
constexpr std::string_view kDetailSeparator = ": ";

}  // namespace

std::string LinkChangeNote(LinkChange change, std::string_view detail) {
    for (const NoteText& note : kNoteTexts) {
        if (note.change != change) continue;
        std::string text(note.text);
        if (!detail.empty()) text.append(kDetailSeparator).append(detail);
        return text;
    }
    return {};
}

std::optional<NotedLinkChange> LinkChangeOfNote(std::string_view note) {
    for (const NoteText& known : kNoteTexts) {
        if (note == known.text) return NotedLinkChange{known.change, {}};
        if (note.starts_with(known.text) &&
            note.substr(known.text.size()).starts_with(kDetailSeparator)) {
            return NotedLinkChange{known.change, std::string(note.substr(known.text.size() +
                                                                         kDetailSeparator.size()))};
        }
    }
    return std::nullopt;
}

SessionRecord::SessionRecord(record::RecorderOptions options, std::function<std::int64_t()> clockUs)
    : clockUs_(std::move(clockUs)), recorder_(options) {}

FrameTap SessionRecord::Tap() {
    FrameTap tap;
    // The recorder queues and never blocks, as the worker needs.
    tap.onFrame = [this](TapDirection direction, std::int64_t timeUs,
                         std::span<const std::uint8_t> frame) {
        recorder_.RecordFrame(direction == TapDirection::Sent ? record::Direction::ToTopside
                                                              : record::Direction::FromTopside,
                              timeUs, frame);
    };
    tap.clockUs = clockUs_;
    return tap;
}

std::string SessionRecord::Start(const std::string& path, bool replaceExisting, bool linkUp) {
    if (recorder_.IsRecording()) recorder_.Stop();
    std::string problem = recorder_.Start(path, replaceExisting);
    if (!problem.empty()) return problem;
    struct stat made {};
    file_ = ::stat(path.c_str(), &made) == 0
                ? std::optional<FileIdentity>({made.st_dev, made.st_ino})
                : std::nullopt;
    if (linkUp) NoteLinkChange(LinkChange::Up);
    return {};
}

void SessionRecord::Stop() {
    recorder_.Stop();
    file_.reset();
}

void SessionRecord::NoteLinkChange(LinkChange change, std::string_view detail) {
    if (!recorder_.IsRecording()) return;
    recorder_.NoteEvent(clockUs_(), LinkChangeNote(change, detail));
}

std::optional<std::string> SessionRecord::TakeWriteError() {
    std::optional<std::string> error = recorder_.TakeWriteError();
    // Writes into a file whose folder was removed still succeed, into a file
    // nobody can open again: the record is lost all the same.
    if (!error && recorder_.IsRecording() && file_) {
        struct stat now {};
        const std::string name = recorder_.FileName();
        if (::stat(name.c_str(), &now) != 0 || now.st_dev != file_->device ||
            now.st_ino != file_->inode) {
            error = "Recording stopped: " + name + " is gone (the file or its folder was removed).";
        }
    }
    // The writer has let go of the file, or the file of the record; either way it ends.
    if (error) {
        recorder_.Stop();
        file_.reset();
    }
    return error;
}

}  // namespace tidewell
