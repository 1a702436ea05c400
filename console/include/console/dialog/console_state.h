// SPDX-License-Identifier: GPL-3.0-or-later
// What the console holds and does apart from its window: the link, the output
// log, the tick with its resync, poll and watchdog, the order of the resync,
// and the commands the controls send. It reads the controls' values from, and
// shows its texts in, a ConsoleWindow (the dialog; a test hands in its own),
// so all of it runs, and can be tested, without a window.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "console/dialog/link_change.h"
#include "console/session_record/session_record.h"
#include "link/sonar_link.h"
#include "protocol/sonar_message.h"
#include "resources/control_ids.h"

namespace tidewell {

// The clocks the console reads; a test hands in its own.
struct ConsoleSeams {
    // Steady milliseconds: the link's receive times and the watchdog's "now".
    LinkClock steadyClock = SteadyMilliseconds;
    // The link's fixed waits (its pause on closing among them).
    LinkWaits linkWaits;
    // Wall clock in seconds since 1970: the clock and NMEA messages.
    std::function<std::int64_t()> wallClock = [] {
        return static_cast<std::int64_t>(std::time(nullptr));
    };
    // Wall-clock microseconds: the times of the session record's frames and notes.
    std::function<std::int64_t()> recordClockUs = WallMicroseconds;
    // The session record's queue and flushes.
    record::RecorderOptions recorderOptions;
};

// The window as the console state sees it: the values its controls show, read
// when a command is built, and the places the state shows what it holds.
class ConsoleWindow {
  public:
    virtual bool IsChecked(int id) const = 0;
    // The edit's text as bytes, cut to its first maxBytes bytes.
    virtual std::string EditText(int id, std::size_t maxBytes) const = 0;
    virtual int TrackBarPosition(int id) const = 0;
    // -1 when the list has no selection.
    virtual int SelectedIndex(int id) const = 0;
    // The item data of a list's entry; 0 for an entry that has none.
    virtual std::int32_t ItemData(int id, int index) const = 0;

    virtual void ShowOutputLog(const std::string& log) = 0;
    virtual void ShowStatus(const std::string& connection, const std::string& sonar) = 0;
    // Enables or disables the controls, in the order given.
    virtual void EnableControls(std::span<const int> ids, bool enable) = 0;

  protected:
    ~ConsoleWindow() = default;
};

// Where whatever follows the console (a status history, a recorder) hooks in.
// Each runs on the console thread after the fact; any may be left empty.
struct ConsoleHooks {
    // Every frame handed to the link, `logged` unless it is the status request.
    std::function<void(const FrameBytes& frame, bool logged)> commandSent;
    // A message newly received and shown in the Sonar Status box, with its text.
    std::function<void(const SonarMessage& report, const std::string& text)> reportShown;
    std::function<void(LinkChange event)> linkChanged;
    // The session record's writer has made, failed to make, given up on or
    // closed its file.
    std::function<void(const SessionRecordNews& news)> recordNews;
    // The operator marked the moment `timeUs` (wall-clock microseconds).
    std::function<void(std::int64_t timeUs, const std::string& text)> markAdded;
};

class ConsoleState {
  public:
    // The setting-carrying controls, in the order the resync re-sends them.
    static constexpr std::array<int, 22> controlTable = {
        IDC_RESET_TOPSIDE, IDC_HF_RESET,    IDC_LF_RESET,    IDC_SB_RESET,   IDC_RECORDING_ON,
        IDC_SEND_TIME,     IDC_HF_SONAR_ON, IDC_HF_RANGE,    IDC_HF_POWER,   IDC_HF_TRIGGER,
        IDC_LF_RANGE,      IDC_HF_COUPLING, IDC_LF_SONAR_ON, IDC_LF_TRIGGER, IDC_LF_POWER,
        IDC_LF_COUPLING,   IDC_SB_SONAR_ON, IDC_SB_RANGE,    IDC_SB_TRIGGER, IDC_SB_POWER,
        IDC_SB_COUPLING,   IDC_NMEA_SEND};
    static constexpr std::size_t kOutputLogCapacity = 5000;
    static constexpr int kFirstDispatchId = IDC_RECORDING_ON;
    // The tick's period and the one on which it polls and watches the link.
    static constexpr int kTickPeriodMs = 200;
    static constexpr int kPollEveryTicks = 11;             // 2200 ms
    static constexpr std::int32_t kSilenceLimitMs = 4000;  // "more than" this drops the link

    // The operator's events that send.
    enum class SendsOn { Click, SelectionChange, CaptureReleased, Enter };
    // One control that sends, or acts, when the operator operates it.
    struct ControlRow {
        int id;
        SendsOn sendsOn;
        // What the control sends with its current value, for the operator's
        // event, for DispatchControl and so for the resync; nullptr: nothing
        // (the NMEA Send and list act for the operator only).
        void (*send)(ConsoleState& state, int id, std::uint8_t subsystem);
        std::uint8_t subsystem;
    };
    static std::span<const ControlRow> ControlRows();
    // The row of a control ID, or nullptr.
    static const ControlRow* RowOf(int id);

    explicit ConsoleState(ConsoleWindow& window, ConsoleSeams seams = {});
    // Closes the link (the worker is stopped and joined) if Close has not.
    ~ConsoleState();
    ConsoleState(const ConsoleState&) = delete;
    ConsoleState& operator=(const ConsoleState&) = delete;

    // The end of the window's initialisation: the address and port into the
    // link, the worker started, the status shown, the log emptied, the tick at 0.
    void Start(LinkErrorReporter reporter = {});
    // Tears the link down, then ends the session record; the first thing the
    // console's destruction does.
    void Close();

    // The session record: every frame the link sends and receives from now on,
    // and the link's changes. Both return at once; the recordNews hook tells
    // how the writer fared.
    void StartSessionRecord(const std::string& path, bool replaceExisting);
    void StopSessionRecord();
    const SessionRecord& GetSessionRecord() const { return sessionRecord; }
    // Hands what the record's writer has done to the recordNews hook; every
    // tick does so, and so may a wake from the writer.
    void TakeRecordNews();
    // Runs on the writer's thread when it has news (see SessionRecord).
    void SetRecordWake(std::function<void()> wake) { sessionRecord.SetNewsWake(std::move(wake)); }
    // The operator's mark of the moment `timeUs` (on the record's clock): into
    // the record while one runs, and to the markAdded hook. An empty text
    // becomes "Mark N", N counting the marks of this run.
    void AddMark(std::int64_t timeUs, std::string text);

    // One timer tick: status, link following with the resync, poll and watchdog.
    void OnConsoleTick();
    void ResendAllSettings();
    // Sends the command of control ID kFirstDispatchId + offsetFromFirstId with the control's
    // current value; an ID that sends nothing (or none at all) is ignored.
    void DispatchControl(int offsetFromFirstId);
    // Sends what the control's row sends for an operator's event.
    void SendFor(const ControlRow& row);

    void ApplyLinkAddress();
    void RequestReconnect();
    void EnableLinkControls(bool enable);
    void UpdateStatusDisplay();
    // Queues the frame on the link and writes its hex line at the top of the log.
    void SendAndLog(const FrameBytes& frame);

    // The builders: each reads its control when it runs.
    void SendResetCommand(std::uint8_t subsystem);
    void SendTimeCommand();
    void SendStatusRequest();
    void SendPingCommand(int id, std::uint8_t subsystem);
    void SendPowerCommand(int id, std::uint8_t subsystem);
    void SendTriggerCommand(int id, std::uint8_t subsystem);
    void SendRangeCommand(int id, std::uint8_t subsystem);
    void SendCouplingCommand(int id, std::uint8_t subsystem);
    void SendStartupCommand(std::uint8_t subsystem, std::int32_t value);
    void SendRecordCommand();
    void SendNmeaCommand();

    void SelectNmeaSentence(std::string sentence) { selectedNmeaSentence = std::move(sentence); }
    ConsoleHooks& Hooks() { return hooks; }

    const std::string& OutputLog() const { return outputLog; }
    const std::string& ConnectionStatusText() const { return connectionStatusText; }
    const std::string& SonarStatusText() const { return sonarStatusText; }
    const std::string& SelectedNmeaSentence() const { return selectedNmeaSentence; }
    int TickCount() const { return tickCount; }
    bool ControlsEnabled() const { return controlsEnabled; }
    const CSonarLink& Link() const { return link; }

  private:
    void Notify(LinkChange event);

    ConsoleWindow& window;
    ConsoleSeams seams;
    std::string selectedNmeaSentence;
    // Before the link, so that it outlives the worker whose tap feeds it.
    SessionRecord sessionRecord;
    // When the tick last found the link up, on the record's clock; none while it is not.
    std::optional<std::int64_t> connectedSinceUs;
    int marksMade = 0;
    CSonarLink link;
    std::string outputLog;  // newest line first, at most kOutputLogCapacity characters
    int tickCount = 0;
    bool controlsEnabled = false;

    std::string connectionStatusText;
    std::string sonarStatusText;
    std::uint32_t reportsShown = 0;  // the link's received count when a report was last shown
    ConsoleHooks hooks;
    // Scratch records, allocated once: each is 50016 bytes.
    std::unique_ptr<SonarMessage> outgoing;
    std::unique_ptr<SonarMessage> inboxCopy;
};

}  // namespace tidewell
