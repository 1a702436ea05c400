// From the operator's actions to commands: the one table that maps a control
// to its command, the window events that reach it, the Reset buttons, the NMEA
// choice and Enter in the input edits. Only operator actions send: values the
// console sets by program raise none of the signals used here.
#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QMetaObject>
#include <QMouseEvent>
#include <QSlider>

#include "console/address_text.h"
#include "console/message_box.h"
#include "console/tidewell_dlg.h"

namespace tidewell {
namespace {

// Control ID -> DispatchControl index for each kind of operator event.
struct EventRow {
    int controlId;
    int index;
};
constexpr EventRow kClickRows[] = {{1001, 0}, {1002, 1}, {1006, 5}, {1013, 12}, {1022, 21}};
constexpr EventRow kSelectionRows[] = {{1010, 9},  {1012, 11}, {1014, 13},
                                       {1024, 23}, {1016, 15}, {1026, 25}};
// A track bar sends when the mouse lets go of it; a keyboard change waits for that
// or for the next resync.
constexpr EventRow kReleaseRows[] = {{1009, 8}, {1015, 14}, {1025, 24}};

constexpr const char* kWrongAddressText = "The IP address is wrong";

}  // namespace

void CTidewellDlg::DispatchControl(int index) {
    using Send = void (*)(CTidewellDlg&);
    // One row per control ID 1001 + index; nullptr: the control sends nothing.
    static constexpr Send kRows[] = {
        [](CTidewellDlg& d) { d.SendRecordCommand(); },                    // 1001
        [](CTidewellDlg& d) { d.SendTimeCommand(); },                      // 1002
        [](CTidewellDlg& d) { d.SendResetCommand(21); },                   // 1003
        [](CTidewellDlg& d) { d.SendResetCommand(255); },                  // 1004
        nullptr,                                                           // 1005
        [](CTidewellDlg& d) { d.SendPingCommand(d.hfSonarOn, 21); },       // 1006
        nullptr,                                                           // 1007
        [](CTidewellDlg& d) { d.SendRangeCommand(d.hfRange, 21); },        // 1008
        [](CTidewellDlg& d) { d.SendPowerCommand(d.hfPower, 21); },        // 1009
        [](CTidewellDlg& d) { d.SendTriggerCommand(d.hfTrigger, 21); },    // 1010
        [](CTidewellDlg& d) { d.SendRangeCommand(d.lfRange, 20); },        // 1011
        [](CTidewellDlg& d) { d.SendCouplingCommand(d.hfCoupling, 21); },  // 1012
        [](CTidewellDlg& d) { d.SendPingCommand(d.lfSonarOn, 20); },       // 1013
        [](CTidewellDlg& d) { d.SendTriggerCommand(d.lfTrigger, 20); },    // 1014
        [](CTidewellDlg& d) { d.SendPowerCommand(d.lfPower, 20); },        // 1015
        [](CTidewellDlg& d) { d.SendCouplingCommand(d.lfCoupling, 20); },  // 1016
        nullptr,                                                           // 1017
        [](CTidewellDlg& d) { d.SendResetCommand(20); },                   // 1018
        nullptr,                                                           // 1019
        [](CTidewellDlg& d) { d.SendResetCommand(0); },                    // 1020
        nullptr,                                                           // 1021
        [](CTidewellDlg& d) { d.SendPingCommand(d.sbSonarOn, 0); },        // 1022
        [](CTidewellDlg& d) { d.SendRangeCommand(d.sbRange, 0); },         // 1023
        [](CTidewellDlg& d) { d.SendTriggerCommand(d.sbTrigger, 0); },     // 1024
        [](CTidewellDlg& d) { d.SendPowerCommand(d.sbPower, 0); },         // 1025
        [](CTidewellDlg& d) { d.SendCouplingCommand(d.sbCoupling, 0); },   // 1026
    };
    static_assert(std::size(kRows) == 26);
    if (index < 0 || index >= static_cast<int>(std::size(kRows))) return;
    if (const Send send = kRows[index]) send(*this);
}

void CTidewellDlg::ConnectHandlers() {
    for (const EventRow& row : kClickRows) {
        auto* button = qobject_cast<QAbstractButton*>(controls.value(row.controlId));
        connect(button, &QAbstractButton::clicked, this,
                [this, index = row.index] { DispatchControl(index); });
    }
    for (const EventRow& row : kSelectionRows) {
        auto* list = qobject_cast<QComboBox*>(controls.value(row.controlId));
        connect(list, &QComboBox::activated, this,
                [this, index = row.index] { DispatchControl(index); });
    }
    for (const EventRow& row : kReleaseRows)
        controls.value(row.controlId)->installEventFilter(this);

    const auto onClick = [this](int id, void (CTidewellDlg::*handler)()) {
        connect(qobject_cast<QAbstractButton*>(controls.value(id)), &QAbstractButton::clicked, this,
                handler);
    };
    onClick(1004, &CTidewellDlg::OnResetTopside);
    onClick(1003, &CTidewellDlg::OnResetHighFrequency);
    onClick(1018, &CTidewellDlg::OnResetLowFrequency);
    onClick(1020, &CTidewellDlg::OnResetSubBottom);
    onClick(1027, &CTidewellDlg::SendNmeaCommand);
    connect(nmeaList, &QComboBox::activated, this, &CTidewellDlg::OnNmeaSelected);
    for (CReturnEdit* edit : {portEdit, hfRange, lfRange, sbRange, addressEdit})
        connect(edit, &CReturnEdit::enterForwarded, this, &CTidewellDlg::OnEditReturn);
}

bool CTidewellDlg::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonRelease) {
        const auto button = static_cast<QMouseEvent*>(event)->button();
        for (const EventRow& row : kReleaseRows) {
            if (watched != controls.value(row.controlId)) continue;
            if (button != Qt::LeftButton && button != Qt::MiddleButton) break;
            // Queued, so the track bar has settled its position before it is read.
            QMetaObject::invokeMethod(
                this, [this, index = row.index] { DispatchControl(index); }, Qt::QueuedConnection);
        }
    }
    return QDialog::eventFilter(watched, event);
}

void CTidewellDlg::OnResetTopside() {
    SendResetCommand(kTopsideProgram);
    ResetHighFrequencyControls();
    ResetLowFrequencyControls();
    ResetSubBottomControls();
    recordingOn->setChecked(false);
}

void CTidewellDlg::OnResetHighFrequency() {
    SendResetCommand(kHighFrequencySidescan);
    ResetHighFrequencyControls();
}

void CTidewellDlg::OnResetLowFrequency() {
    SendResetCommand(kLowFrequencySidescan);
    ResetLowFrequencyControls();
}

void CTidewellDlg::OnResetSubBottom() {
    SendResetCommand(kSubBottom);
    ResetSubBottomControls();
}

void CTidewellDlg::OnNmeaSelected(int index) {
    const QByteArray sentence = nmeaList->itemText(index).toUtf8();
    selectedNmeaSentence.assign(sentence.constData(), static_cast<std::size_t>(sentence.size()));
}

int CTidewellDlg::OnEditReturn(int character, CReturnEdit* source) {
    if (character != 13) return 0;
    if (source == hfRange) DispatchControl(7);
    if (source == lfRange) DispatchControl(10);
    if (source == sbRange) DispatchControl(22);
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
