// SPDX-License-Identifier: GPL-3.0-or-later
// The operator console: one dialog that turns the operator's actions into
// commands for the topside program, re-sends every setting whenever the link
// comes up, and shows the link's statistics and the sonar's last report.
#pragma once

#include <QDialog>
#include <QHash>
#include <QIcon>
#include <array>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "console/return_edit.h"
#include "link/sonar_link.h"
#include "protocol/sonar_message.h"

class QCheckBox;
class QComboBox;
class QPlainTextEdit;
class QSlider;
class QTimer;

namespace tidewell {

// The clocks the console reads; a test hands in its own.
struct ConsoleSeams {
    // Steady milliseconds: the link's receive times and the watchdog's "now".
    LinkClock steadyClock = SteadyMilliseconds;
    // Wall clock in seconds since 1970: the clock and NMEA messages.
    std::function<std::int64_t()> wallClock = [] {
        return static_cast<std::int64_t>(std::time(nullptr));
    };
};

class CTidewellDlg : public QDialog {
    Q_OBJECT
  public:
    // Builds the window, binds its controls and runs the initialisation: the
    // worker is running and the 200 ms timer ("consoleTimer") is started on return.
    explicit CTidewellDlg(ConsoleSeams seams = {});
    // Tears the link down (the worker is stopped and joined) before anything else goes.
    ~CTidewellDlg() override;

    // The setting-carrying controls, in the order the resync re-sends them.
    static constexpr std::array<int, 22> controlTable = {
        1004, 1003, 1018, 1020, 1001, 1002, 1006, 1008, 1009, 1010, 1011,
        1012, 1013, 1014, 1015, 1016, 1022, 1023, 1024, 1025, 1026, 1027};
    static constexpr std::size_t kOutputLogCapacity = 5000;

    // Sends the command of control ID kFirstDispatchId + index with the control's
    // current value; an ID that sends nothing (or none at all) is ignored.
    static constexpr int kFirstDispatchId = 1001;
    void DispatchControl(int index);
    // Enter in one of the five input edits; 1 when the typed address was refused.
    int OnEditReturn(int character, CReturnEdit* source);
    // Runs on every timer tick: status, link following, resync, poll and watchdog.
    void OnConsoleTick();
    // (value & 0xFFF0) == 16 opens the About box; the rest is window handling.
    void OnSysCommand(unsigned value);

    // What the console holds, exactly as held (the boxes show it through the text display).
    const std::string& OutputLog() const { return outputLog; }
    const std::string& ConnectionStatusText() const { return connectionStatusText; }
    const std::string& SonarStatusText() const { return sonarStatusText; }
    const std::string& SelectedNmeaSentence() const { return selectedNmeaSentence; }
    int TickCount() const { return tickCount; }
    bool ControlsEnabled() const { return controlsEnabled; }
    const CSonarLink& Link() const { return link; }

  public slots:
    void reject() override;

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

  private:
    // Initialisation and state (tidewell_dlg.cpp).
    void BindControls();
    void OnInitDialog();
    void ConnectHandlers();
    void ResetHighFrequencyControls();
    void ResetLowFrequencyControls();
    void ResetSubBottomControls();
    void ResetPanel(CReturnEdit* range, QSlider* power, QComboBox* trigger, QComboBox* coupling,
                    QCheckBox* sonarOn);
    void FillCouplingList(QComboBox* list);
    void ApplyLinkAddress();
    void RequestReconnect();
    void EnableLinkControls(bool enable);
    void UpdateStatusDisplay();
    void ReportLinkError(const std::string& text, const std::function<bool()>& stillWanted);
    void OnOK();

    // The eleven builders (command_senders.cpp).
    void SendResetCommand(std::uint8_t subsystem);
    void SendTimeCommand();
    void SendStatusRequest();
    void SendPingCommand(QCheckBox* control, std::uint8_t subsystem);
    void SendPowerCommand(QSlider* control, std::uint8_t subsystem);
    void SendTriggerCommand(QComboBox* control, std::uint8_t subsystem);
    void SendRangeCommand(CReturnEdit* control, std::uint8_t subsystem);
    void SendCouplingCommand(QComboBox* control, std::uint8_t subsystem);
    void SendStartupCommand(std::uint8_t subsystem, std::int32_t value);
    void SendRecordCommand();
    void SendNmeaCommand();

    // The controls' table and the operator's events (control_dispatch.cpp).
    struct ControlRow;
    static std::span<const ControlRow> ControlRows();
    static const ControlRow* RowOf(int id);
    void OnOperatorEvent(const ControlRow& row);
    void ResetAllControls();  // all three panels' defaults and "Recording On" cleared
    void OnNmeaSelected();

    // The tick's resync (console_tick.cpp).
    void ResendAllSettings();

    // The output log (output_log.cpp).
    void SendAndLog(const FrameBytes& frame);

    // Shared pieces that come before the controls.
    ConsoleSeams seams;
    QHash<int, QWidget*> controls;  // every control with an ID, from the window's build

    QIcon appIcon;
    // The bound controls, in binding order.
    QCheckBox* recordingOn = nullptr;          // 1001
    CReturnEdit* portEdit = nullptr;           // 1005
    QCheckBox* hfSonarOn = nullptr;            // 1006
    CReturnEdit* hfRange = nullptr;            // 1008
    QSlider* hfPower = nullptr;                // 1009
    QComboBox* hfTrigger = nullptr;            // 1010
    QComboBox* hfCoupling = nullptr;           // 1012
    QCheckBox* lfSonarOn = nullptr;            // 1013
    CReturnEdit* lfRange = nullptr;            // 1011
    QSlider* lfPower = nullptr;                // 1015
    QComboBox* lfTrigger = nullptr;            // 1014
    QComboBox* lfCoupling = nullptr;           // 1016
    QCheckBox* sbSonarOn = nullptr;            // 1022
    CReturnEdit* sbRange = nullptr;            // 1023
    QSlider* sbPower = nullptr;                // 1025
    QComboBox* sbTrigger = nullptr;            // 1024
    QComboBox* sbCoupling = nullptr;           // 1026
    QPlainTextEdit* outputBox = nullptr;       // 1017
    QPlainTextEdit* connectionBox = nullptr;   // 1019
    QPlainTextEdit* sonarStatusBox = nullptr;  // 1032
    CReturnEdit* addressEdit = nullptr;        // 1030
    std::string selectedNmeaSentence;
    QComboBox* nmeaList = nullptr;  // 1028

    CSonarLink link;
    std::string outputLog;  // newest line first, at most kOutputLogCapacity characters
    int tickCount = 0;
    bool controlsEnabled = false;

    std::string connectionStatusText;
    std::string sonarStatusText;
    // Scratch records, allocated once: each is 50016 bytes.
    std::unique_ptr<SonarMessage> outgoing;
    std::unique_ptr<SonarMessage> inboxCopy;
    QTimer* consoleTimer = nullptr;
    // Set by the console thread once the worker's error box has been dismissed.
    std::atomic<bool> linkErrorShown{false};
};

}  // namespace tidewell
