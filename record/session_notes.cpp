// SPDX-License-Identifier: GPL-3.0-or-later
#include "record/session_notes.h"

namespace tidewell::record {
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
    // A record started on a link that was up: the link is up from its start.
    constexpr std::string_view kStartedConnected = "Recording started; link connected since ";
    if (note.starts_with(kStartedConnected)) {
        return NotedLinkChange{LinkChange::Up, std::string(note.substr(kStartedConnected.size()))};
    }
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

}  // namespace tidewell::record
