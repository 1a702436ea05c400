// SPDX-License-Identifier: GPL-3.0-or-later
// From the operator's actions to commands: one table, keyed by control ID, says
// which event of a control sends, what it sends and for which subsystem, and
// what the operator's event does besides. Clicks, list choices, track bar
// releases, Enter in the range edits and the resync all go through it, and one
// rule holds for all of them: only that event sends, and never while the
// control is disabled. Values the console sets by program raise none of the
// signals used here.
#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <span>

#include "console/address_text.h"
#include "console/message_box.h"
#include "console/tidewell_dlg.h"
#include "console/track_bar.h"

namespace tidewell {
namespace {

constexpr const char* kWrongAddressText = "The IP address is wrong";

}  // namespace

// The operator's events that a control of the window routes.
enum class SendsOn { Click, SelectionChange, CaptureReleased, Enter };

struct CTidewellDlg::ControlRow {
    int id;
    SendsOn sendsOn;
    // What the control sends with its current value, for the operator's event,
    // for DispatchControl and so for the resync; nullptr: nothing.
    void (*send)(CTidewellDlg& console, QWidget* control, std::uint8_t subsystem);
    std::uint8_t subsystem;
    // What the operator's event does after the send; nullptr: nothing.
    void (CTidewellDlg::*thenOnOperatorEvent)();
};

std::span<const CTidewellDlg::ControlRow> CTidewellDlg::ControlRows() {
    using Console = CTidewellDlg;
    constexpr std::uint8_t kUnaddressed = 0;  // the builder addresses its message itself
    constexpr auto record = [](Console& c, QWidget*, std::uint8_t) { c.SendRecordCommand(); };
    constexpr auto time = [](Console& c, QWidget*, std::uint8_t) { c.SendTimeCommand(); };
    constexpr auto reset = [](Console& c, QWidget*, std::uint8_t s) { c.SendResetCommand(s); };
    constexpr auto ping = [](Console& c, QWidget* w, std::uint8_t s) {
        c.SendPingCommand(qobject_cast<QCheckBox*>(w), s);
    };
    constexpr auto range = [](Console& c, QWidget* w, std::uint8_t s) {
        c.SendRangeCommand(qobject_cast<CReturnEdit*>(w), s);
    };
    constexpr auto power = [](Console& c, QWidget* w, std::uint8_t s) {
        c.SendPowerCommand(qobject_cast<QSlider*>(w), s);
    };
    constexpr auto trigger = [](Console& c, QWidget* w, std::uint8_t s) {
        c.SendTriggerCommand(qobject_cast<QComboBox*>(w), s);
    };
    constexpr auto coupling = [](Console& c, QWidget* w, std::uint8_t s) {
        c.SendCouplingCommand(qobject_cast<QComboBox*>(w), s);
    };
    constexpr std::uint8_t kHf = kHighFrequencySidescan;
    constexpr std::uint8_t kLf = kLowFrequencySidescan;
    constexpr std::uint8_t kSb = kSubBottom;
    using enum SendsOn;
    static constexpr ControlRow kRows[] = {
        {1001, Click, record, kUnaddressed, nullptr},
        {1002, Click, time, kUnaddressed, nullptr},
        {1003, Click, reset, kHf, &Console::ResetHighFrequencyControls},
        {1004, Click, reset, kTopsideProgram, &Console::ResetAllControls},
        {1006, Click, ping, kHf, nullptr},
        {1008, Enter, range, kHf, nullptr},
        {1009, CaptureReleased, power, kHf, nullptr},
        {1010, SelectionChange, trigger, kHf, nullptr},
        {1011, Enter, range, kLf, nullptr},
        {1012, SelectionChange, coupling, kHf, nullptr},
        {1013, Click, ping, kLf, nullptr},
        {1014, SelectionChange, trigger, kLf, nullptr},
        {1015, CaptureReleased, power, kLf, nullptr},
        {1016, SelectionChange, coupling, kLf, nullptr},
        {1018, Click, reset, kLf, &Console::ResetLowFrequencyControls},
        {1020, Click, reset, kSb, &Console::ResetSubBottomControls},
        {1022, Click, ping, kSb, nullptr},
        {1023, Enter, range, kSb, nullptr},
        {1024, SelectionChange, trigger, kSb, nullptr},
        {1025, CaptureReleased, power, kSb, nullptr},
        {1026, SelectionChange, coupling, kSb, nullptr},
        // Send and the NMEA list act only for the operator: the resync sends no sentence.
        {1027, Click, nullptr, kUnaddressed, &Console::SendNmeaCommand},
        {1028, SelectionChange, nullptr, kUnaddressed, &Console::OnNmeaSelected},
    };
    return kRows;
}

const CTidewellDlg::ControlRow* CTidewellDlg::RowOf(int id) {
    for (const ControlRow& row : ControlRows()) {
        if (row.id == id) return &row;
    }
    return nullptr;
}

void CTidewellDlg::DispatchControl(int index) {
    const ControlRow* row = RowOf(kFirstDispatchId + index);
    if (row == nullptr || row->send == nullptr) return;
    row->send(*this, controls.value(row->id), row->subsystem);
}

void CTidewellDlg::OnOperatorEvent(const ControlRow& row) {
    // A disabled control takes no input, whatever Qt still lets through.
    if (!controls.value(row.id)->isEnabled()) return;
    if (row.send != nullptr) row.send(*this, controls.value(row.id), row.subsystem);
    if (row.thenOnOperatorEvent != nullptr) (this->*row.thenOnOperatorEvent)();
}

void CTidewellDlg::ConnectHandlers() {
    for (const ControlRow& row : ControlRows()) {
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
    selectedNmeaSentence.assign(sentence.constData(), static_cast<std::size_t>(sentence.size()));
}

int CTidewellDlg::OnEditReturn(int character, CReturnEdit* source) {
    if (character != CReturnEdit::kReturnCharacter) return 0;
    if (const ControlRow* row = RowOf(controls.key(source)); row && row->sendsOn == SendsOn::Enter)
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
