// SPDX-License-Identifier: GPL-3.0-or-later
#include "console/history/record_history.h"

#include <string_view>

#include "console/history/console_history.h"
#include "console/session_record/session_record.h"
#include "record/session_walk.h"

namespace tidewell {
namespace {

// Rebuilds a status history from a recorded session. WalkSession calls the visitor's handlers,
// which add reports, commands, operator marks and link changes to the caller's history, with times
// cut from microseconds to milliseconds (1234567 becomes 1234). The walk's own answer is returned
// unchanged.
HistoryTime Milliseconds(std::int64_t timeUs) {
    return timeUs / 1000;
}

}  // namespace

std::string ReadRecordHistory(const std::string& path, StatusHistory& into, std::uint16_t port,
                              const std::atomic<bool>* cancelled, std::string* cutShort) {
    record::SessionVisitor visit;
    visit.report = [&into](std::int64_t timeUs, std::span<const std::uint8_t> frame) {
        into.AddStatus({Milliseconds(timeUs), ReadStatusReport(frame)});
    };
    visit.command = [&into](std::int64_t timeUs, std::span<const std::uint8_t> frame) {
        into.AddCommand(Milliseconds(timeUs), frame);
    };
    // Other notes (frames not recorded) are for a reader of the record.
    visit.note = [&into](const record::RecordNote& note) {
        const std::string_view text = note.text;
        // Marks are told from other notes by their prefix, which is cut off so that only the
        // operator's text is kept.
        if (text.starts_with(record::kMarkNotePrefix)) {
            into.AddMark(
                Milliseconds(note.timeUs),
                std::string(text.substr(std::string_view(record::kMarkNotePrefix).size())));
        } else if (const std::optional<NotedLinkChange> change = LinkChangeOfNote(note.text)) {
            into.AddLinkEvent(Milliseconds(note.timeUs), HistoryEventOf(change->change),
                              change->detail);
        }
    };
    // Without a place for the reason, the cut handler stays unset.
    if (cutShort != nullptr) {
        visit.cut = [cutShort](const std::string& why) { *cutShort = why; };
    }
    // The handlers refer to the caller's objects, so they are valid only during this call.
    return record::WalkSession(path, port, visit, cancelled);
}

}  // namespace tidewell
