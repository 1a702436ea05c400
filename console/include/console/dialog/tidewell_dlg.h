// SPDX-License-Identifier: GPL-3.0-or-later
// The operator console's window: it turns the operator's actions into commands
// for the topside program and shows what the console state holds. The state
// (console/dialog/console_state.h) keeps the link, the log and the tick; the window
// gives it the controls' values and the places to show its texts.
#pragma once

#include <QDialog>
#include <QHash>
#include <QIcon>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "console/dialog/console_state.h"
#include "console/widgets/return_edit.h"

class QCheckBox;
class QComboBox;
class QPlainTextEdit;
class QSlider;
class QTimer;

namespace tidewell {

class ConsoleHistory;
class OperatorMarks;
class SessionRecordMenu;

class CTidewellDlg : public QDialog, private ConsoleWindow {
    Q_OBJECT
  public:
    // Builds the window, binds its controls and runs the initialisation: the
    // worker is running and the 200 ms timer ("consoleTimer") is started on return.
    explicit CTidewellDlg(ConsoleSeams seams = {});
    // Tears the link down (the worker is stopped and joined) before anything else goes.
    ~CTidewellDlg() override;

    static constexpr std::array<int, 22> controlTable = ConsoleState::controlTable;
    static constexpr std::size_t kOutputLogCapacity = ConsoleState::kOutputLogCapacity;
    static constexpr int kFirstDispatchId = ConsoleState::kFirstDispatchId;

    // Sends the command of control ID kFirstDispatchId + index with the control's
    // current value; an ID that sends nothing (or none at all) is ignored.
    void DispatchControl(int offsetFromFirstId) { state.DispatchControl(offsetFromFirstId); }
    // Enter in one of the five input edits; 1 when the typed address was refused.
    int OnEditReturn(int character, CReturnEdit* source);
    // Runs on every timer tick: status, link following, resync, poll and watchdog.
    void OnConsoleTick() { state.OnConsoleTick(); }
    // (value & 0xFFF0) == 16 opens the About box; the rest is window handling.
    void OnSysCommand(unsigned value);

    // What the console holds (the state), and the hooks to follow it.
    ConsoleState& State() { return state; }
    const ConsoleState& State() const { return state; }
    const std::string& OutputLog() const { return state.OutputLog(); }
    const std::string& ConnectionStatusText() const { return state.ConnectionStatusText(); }
    const std::string& SonarStatusText() const { return state.SonarStatusText(); }
    const std::string& SelectedNmeaSentence() const { return state.SelectedNmeaSentence(); }
    int TickCount() const { return state.TickCount(); }
    bool ControlsEnabled() const { return state.ControlsEnabled(); }
    const CSonarLink& Link() const { return state.Link(); }
    // The status history and its window, reached from the context menu.
    ConsoleHistory& History() { return *history; }
    // The session record's entry and shortcut.
    SessionRecordMenu& SessionRecordEntries() { return *sessionRecordMenu; }

  public slots:
    void reject() override;

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

  private:
    // Initialisation and the panels (tidewell_dlg.cpp).
    void BindControls();
    void OnInitDialog();
    void ResetHighFrequencyControls();
    void ResetLowFrequencyControls();
    void ResetSubBottomControls();
    void ResetPanel(CReturnEdit* range, QSlider* power, QComboBox* trigger, QComboBox* coupling,
                    QCheckBox* sonarOn);
    void FillCouplingList(QComboBox* list);
    void ApplyLinkAddress() { state.ApplyLinkAddress(); }
    void RequestReconnect() { state.RequestReconnect(); }
    void UpdateStatusDisplay() { state.UpdateStatusDisplay(); }
    void ReportLinkError(const std::string& text, const std::function<bool()>& stillWanted);
    void OnOK();

    // The operator's events (control_dispatch.cpp).
    void ConnectHandlers();
    void OnOperatorEvent(const ConsoleState::ControlRow& row);
    void ResetAllControls();  // all three panels' defaults and "Recording On" cleared
    void OnNmeaSelected();
    void SendNmeaCommand() { state.SendNmeaCommand(); }

    // What the state reads and shows (window_values.cpp).
    bool IsChecked(int id) const override;
    std::string EditText(int id, std::size_t maxBytes) const override;
    int TrackBarPosition(int id) const override;
    int SelectedIndex(int id) const override;
    std::int32_t ItemData(int id, int index) const override;
    void ShowOutputLog(const std::string& log) override;
    void ShowStatus(const std::string& connection, const std::string& sonar) override;
    void EnableControls(std::span<const int> ids, bool enable) override;

    QHash<int, QWidget*> controls;  // every control with an ID, from the window's build

    QIcon appIcon;
    // The bound controls, in binding order.
    QCheckBox* recordingOn = nullptr;
    CReturnEdit* portEdit = nullptr;
    QCheckBox* hfSonarOn = nullptr;
    CReturnEdit* hfRange = nullptr;
    QSlider* hfPower = nullptr;
    QComboBox* hfTrigger = nullptr;
    QComboBox* hfCoupling = nullptr;
    QCheckBox* lfSonarOn = nullptr;
    CReturnEdit* lfRange = nullptr;
    QSlider* lfPower = nullptr;
    QComboBox* lfTrigger = nullptr;
    QComboBox* lfCoupling = nullptr;
    QCheckBox* sbSonarOn = nullptr;
    CReturnEdit* sbRange = nullptr;
    QSlider* sbPower = nullptr;
    QComboBox* sbTrigger = nullptr;
    QComboBox* sbCoupling = nullptr;
    QPlainTextEdit* outputBox = nullptr;
    QPlainTextEdit* connectionBox = nullptr;
    QPlainTextEdit* sonarStatusBox = nullptr;
    CReturnEdit* addressEdit = nullptr;
    QComboBox* nmeaList = nullptr;

    // The link, the log, the tick and the chosen sentence.
    ConsoleState state;
    ConsoleHistory* history = nullptr;  // follows the state from before its start
    SessionRecordMenu* sessionRecordMenu = nullptr;
    OperatorMarks* marks = nullptr;

    QTimer* consoleTimer = nullptr;
    // Set by the console thread once the worker's error box has been dismissed.
    std::atomic<bool> linkErrorShown{false};
};

}  // namespace tidewell
