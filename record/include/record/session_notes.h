// SPDX-License-Identifier: GPL-3.0-or-later
// The console's link changes as its session record notes them ("Link
// connected", "Address applied: 127.0.0.1:1700"), and back: the words every
// reader of a record (the console's history, the decoder's tables) finds them by.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tidewell::record {

// How the console follows its link, as the tick and the operator's address
// changes see it.
enum class LinkChange {
    Up,                  // the link was found Good: every setting re-sent, controls enabled
    Down,                // the link was found not Good: controls disabled
    Silent,              // nothing received for too long: dropped (after ReconnectRequested)
    AddressApplied,      // a new address and port handed to the link: controls disabled
    ReconnectRequested,  // a fresh connection asked for: controls disabled
};

std::string LinkChangeNote(LinkChange change, std::string_view detail = {});
struct NotedLinkChange {
    LinkChange change;
    std::string detail;
};
std::optional<NotedLinkChange> LinkChangeOfNote(std::string_view note);

}  // namespace tidewell::record
