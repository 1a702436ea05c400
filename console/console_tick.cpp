// SPDX-License-Identifier: GPL-3.0-or-later
// The console's only loop: a 200 ms tick that shows the link, follows its state
// (a full resync every time it comes up), polls the sonar every eleventh tick and
// drops a link that has gone silent.
#include "console/tidewell_dlg.h"

namespace tidewell {
namespace {

constexpr int kPollEveryTicks = 11;             // 2200 ms at the 200 ms period
constexpr std::int32_t kSilenceLimitMs = 4000;  // "more than" this drops the link

}  // namespace

void CTidewellDlg::OnConsoleTick() {
    UpdateStatusDisplay();

    const LinkState state = link.State();
    if (state == Good && !controlsEnabled) {
        // The controls stay disabled while the settings go out.
        ResendAllSettings();
        EnableLinkControls(true);
    } else if (state != Good && controlsEnabled) {
        EnableLinkControls(false);
    }

    if (tickCount == kPollEveryTicks - 1) {
        if (link.State() == Good && controlsEnabled) {
            // Both readings come from the link's steady clock, so setting the wall
            // clock back cannot hide a dead link.
            const std::int32_t elapsed = ElapsedMilliseconds(link.LastReceiveTime(), link.Now());
            if (elapsed > kSilenceLimitMs) {
                // The request goes first: a worker woken by the socket's take-out
                // could otherwise leave and clear its requests before this one
                // arrives, and then drop its next connection the moment it is made.
                RequestReconnect();
                link.DropSocket();
            }
        }
        SendStatusRequest();
        tickCount = 0;
    } else {
        ++tickCount;
    }
}

void CTidewellDlg::ResendAllSettings() {
    for (int id : controlTable) DispatchControl(id - kFirstDispatchId);
    SendStartupCommand(21, 2);
    SendStartupCommand(20, 2);
    SendStartupCommand(0, 0);
}

}  // namespace tidewell
