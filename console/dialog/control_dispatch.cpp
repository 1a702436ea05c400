// SPDX-License-Identifier: GPL-3.0-or-later
// From the operator's actions to commands. The console state's table says which
// event of a control sends and what; here the window routes those events to it,
// with one rule for all of them: only that event sends, and never while the
// control is disabled. Values the console sets by program raise none of the
// signals used here. What an event does besides its send (the Reset buttons'
// panel defaults, the NMEA list's choice and Send) is the window's.
#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>

#include "console/dialog/address_text.h"
#include "console/dialog/tidewell_dlg.h"
#include "console/prompts/message_box.h"
#include "console/widgets/track_bar.h"

namespace tidewell {
namespace {

constexpr const char* kWrongAddressText = "The IP address is wrong";

// What the operator's event does after its row's send.
struct FollowUp {
    int id;
    void (CTidewellDlg::*then)();
};

}  // namespace

void CTidewellDlg::OnOperatorEvent(const ConsoleState::ControlRow& row) {
    static constexpr FollowUp kFollowUps[] = {
        {IDC_HF_RESET, &CTidewellDlg::ResetHighFrequencyControls},
        {IDC_RESET_TOPSIDE, &CTidewellDlg::ResetAllControls},
        {IDC_LF_RESET, &CTidewellDlg::ResetLowFrequencyControls},
        {IDC_SB_RESET, &CTidewellDlg::ResetSubBottomControls},
        {IDC_NMEA_SEND, &CTidewellDlg::SendNmeaCommand},
        {IDC_NMEA_LIST, &CTidewellDlg::OnNmeaSelected},
    };
    // A disabled control takes no input, whatever Qt still lets through.
    if (!controls.value(row.id)->isEnabled()) return;
    state.SendFor(row);
    for (const FollowUp& followUp : kFollowUps) {
        if (followUp.id == row.id) (this->*followUp.then)();
    }
}

void CTidewellDlg::ConnectHandlers() {
    using SendsOn = ConsoleState::SendsOn;
    for (const ConsoleState::ControlRow& row : ConsoleState::ControlRows()) {
        QWidget* control = controls.value(row.id);
        const auto onEvent = [this, &row] { OnOperatorEvent(row); };
        switch (row.sendsOn) {
            case SendsOn::Click:
                connect(qobject_cast<QAbstractButton*>(control), &QAbstractButton::clicked, this,
                        onEvent);
                break;
            case SendsOn::SelectionChange:
                // A choice the operator made in the list; typed text never makes one.
                connect(qobject_cast<QComboBox*>(control), &QComboBox::activated, this, onEvent);
                break;
            case SendsOn::CaptureReleased:
                connect(qobject_cast<TrackBar*>(control), &TrackBar::captureReleased, this,
                        onEvent);
                // A power the keyboard set would otherwise show and never be sent.
                connect(qobject_cast<TrackBar*>(control), &TrackBar::keyReleasedAfterMove, this,
                        onEvent);
                break;
            case SendsOn::Enter:
                break;  // through OnEditReturn, with the address edits
        }
    }
    for (CReturnEdit* edit : {portEdit, hfRange, lfRange, sbRange, addressEdit})
        connect(edit, &CReturnEdit::enterForwarded, this, &CTidewellDlg::OnEditReturn);
}

void CTidewellDlg::ResetAllControls() {
    ResetHighFrequencyControls();
    ResetLowFrequencyControls();
    ResetSubBottomControls();
    recordingOn->setChecked(false);
}

void CTidewellDlg::OnNmeaSelected() {
    const QByteArray sentence = nmeaList->itemText(nmeaList->currentIndex()).toUtf8();
    state.SelectNmeaSentence(
        std::string(sentence.constData(), static_cast<std::size_t>(sentence.size())));
}

int CTidewellDlg::OnEditReturn(int character, CReturnEdit* source) {
    if (character != CReturnEdit::kReturnCharacter) return 0;
    if (const ConsoleState::ControlRow* row = ConsoleState::RowOf(controls.key(source));
        row && row->sendsOn == ConsoleState::SendsOn::Enter)
        OnOperatorEvent(*row);
    if (source == portEdit || source == addressEdit) {
        if (!AddressAccepted(EditBytes(addressEdit, kAddressTextMax))) {
            ShowMessageBox({this, QMessageBox::Critical, QCoreApplication::applicationName(),
                            QString::fromLatin1(kWrongAddressText)});
            return 1;
        }
        ApplyLinkAddress();
        RequestReconnect();
    }
    return 0;
}

}  // namespace tidewell
