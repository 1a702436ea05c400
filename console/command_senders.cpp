// SPDX-License-Identifier: GPL-3.0-or-later
// The eleven builders: each reads its control when it runs, has the protocol
// build the frame, and hands it on; all but the status request are logged.
#include <QCheckBox>
#include <QComboBox>
#include <QSlider>

#include "console/address_text.h"
#include "console/tidewell_dlg.h"
#include "protocol/command_builders.h"

namespace tidewell {
namespace {

// The range edit holds any text; the range reading looks at its first 9 bytes.
constexpr std::size_t kRangeTextMax = 9;

}  // namespace

void CTidewellDlg::SendResetCommand(std::uint8_t subsystem) {
    SendAndLog(BuildResetCommand(subsystem));
}

void CTidewellDlg::SendTimeCommand() {
    SendAndLog(BuildTimeCommand(seams.wallClock()));
}

// Never logged: it would push the operator's commands out of the log every 2.2 s.
void CTidewellDlg::SendStatusRequest() {
    LoadMessage(BuildStatusRequest(), *outgoing);
    link.QueueOutgoing(*outgoing);
}

void CTidewellDlg::SendPingCommand(QCheckBox* control, std::uint8_t subsystem) {
    SendAndLog(BuildPingCommand(subsystem, control->checkState() == Qt::Checked));
}

void CTidewellDlg::SendPowerCommand(QSlider* control, std::uint8_t subsystem) {
    for (const FrameBytes& frame : BuildPowerCommands(subsystem, control->value())) {
        SendAndLog(frame);
    }
}

void CTidewellDlg::SendTriggerCommand(QComboBox* control, std::uint8_t subsystem) {
    SendAndLog(BuildTriggerCommand(subsystem, control->currentIndex()));
}

void CTidewellDlg::SendRangeCommand(CReturnEdit* control, std::uint8_t subsystem) {
    SendAndLog(BuildRangeCommand(subsystem, EditBytes(control, kRangeTextMax)));
}

// An entry without item data counts as 0, as an entry added without any would.
void CTidewellDlg::SendCouplingCommand(QComboBox* control, std::uint8_t subsystem) {
    const int index = control->currentIndex();
    const std::int32_t coupled = index < 0 ? -1 : control->itemData(index).toInt();
    SendAndLog(BuildCouplingCommand(subsystem, coupled));
}

void CTidewellDlg::SendStartupCommand(std::uint8_t subsystem, std::int32_t value) {
    SendAndLog(BuildStartupCommand(subsystem, value));
}

void CTidewellDlg::SendRecordCommand() {
    SendAndLog(BuildRecordCommand(recordingOn->isChecked()));
}

void CTidewellDlg::SendNmeaCommand() {
    if (auto frame = BuildNmeaCommand(seams.wallClock(), selectedNmeaSentence)) {
        SendAndLog(*frame);
    }
}

}  // namespace tidewell
