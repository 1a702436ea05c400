// SPDX-License-Identifier: GPL-3.0-or-later
#include "console/session_record/session_record.h"

#include <sys/stat.h>

#include <iterator>

namespace tidewell {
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
