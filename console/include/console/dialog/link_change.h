// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace tidewell {

// How the console follows its link, as the tick and the operator's address
// changes see it.
enum class LinkChange {
    Up,                  // the link was found Good: every setting re-sent, controls enabled
    Down,                // the link was found not Good: controls disabled
    Silent,              // nothing received for too long: dropped (after ReconnectRequested)
    AddressApplied,      // a new address and port handed to the link: controls disabled
    ReconnectRequested,  // a fresh connection asked for: controls disabled
};

}  // namespace tidewell
