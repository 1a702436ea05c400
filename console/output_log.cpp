// SPDX-License-Identifier: GPL-3.0-or-later
// Every command leaves through SendAndLog: queued on the link, then written as
// one hex line at the top of the Message Output box, whether or not the link took it.
#include <QPlainTextEdit>
#include <algorithm>

#include "console/text_display.h"
#include "console/tidewell_dlg.h"
#include "protocol/message_format.h"

namespace tidewell {
namespace {

constexpr std::size_t kHexLineCapacity = 400;
constexpr char kLineEnd[] = "\r\n";
constexpr std::size_t kLineEndLength = 2;

}  // namespace

void CTidewellDlg::SendAndLog(const FrameBytes& frame) {
    LoadMessage(frame, *outgoing);
    link.QueueOutgoing(*outgoing);

    char line[kHexLineCapacity] = {};
    std::size_t length = kHexLineCapacity;
    FormatMessageHex(*outgoing, static_cast<std::uint32_t>(frame.size()), line, length);

    // Rebuilt from a copy, so the new text never reads what it has just overwritten.
    const std::string previous = outputLog;
    const std::size_t kept =
        std::min(previous.size(), kOutputLogCapacity - kLineEndLength - length);
    outputLog.assign(line, length);
    outputLog.append(kLineEnd, kLineEndLength);
    outputLog.append(previous, 0, kept);
    ShowExactText(outputBox, outputLog);
}

}  // namespace tidewell
