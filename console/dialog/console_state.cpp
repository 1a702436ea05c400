// SPDX-License-Identifier: GPL-3.0-or-later
#include "console/dialog/console_state.h"

#include <algorithm>
#include <string_view>

#include "console/dialog/address_text.h"
#include "protocol/command_builders.h"
#include "protocol/message_format.h"

namespace tidewell {
namespace {

static_assert(kStatusTextBytes == kStatusTextSize, "both status texts share one buffer");

// The range edit holds any text; the range reading looks at its first 9 bytes.
constexpr std::size_t kRangeTextMax = 9;

constexpr std::size_t kHexLineCapacity = 400;
// The last note of a record the console's closing ends.
constexpr std::string_view kExitNote = "Console exiting";
constexpr char kLineEnd[] = "\r\n";
constexpr std::size_t kLineEndLength = 2;

}  // namespace

// One table, keyed by control ID, says which event of a control sends, what it
// sends and for which subsystem. Clicks, list choices, track bar releases, Enter
// in the range edits and the resync all go through it.
std::span<const ConsoleState::ControlRow> ConsoleState::ControlRows() {
    using State = ConsoleState;
    constexpr std::uint8_t kUnaddressed = 0;  // the builder addresses its message itself
    constexpr auto record = [](State& s, int, std::uint8_t) { s.SendRecordCommand(); };
    constexpr auto time = [](State& s, int, std::uint8_t) { s.SendTimeCommand(); };
    constexpr auto reset = [](State& s, int, std::uint8_t sub) { s.SendResetCommand(sub); };
    constexpr auto ping = [](State& s, int id, std::uint8_t sub) { s.SendPingCommand(id, sub); };
    constexpr auto range = [](State& s, int id, std::uint8_t sub) { s.SendRangeCommand(id, sub); };
    constexpr auto power = [](State& s, int id, std::uint8_t sub) { s.SendPowerCommand(id, sub); };
    constexpr auto trigger = [](State& s, int id, std::uint8_t sub) {
        s.SendTriggerCommand(id, sub);
    };
    constexpr auto coupling = [](State& s, int id, std::uint8_t sub) {
        s.SendCouplingCommand(id, sub);
    };
    constexpr std::uint8_t kHf = kHighFrequencySidescan;
    constexpr std::uint8_t kLf = kLowFrequencySidescan;
    constexpr std::uint8_t kSb = kSubBottom;
    using enum SendsOn;
    static constexpr ControlRow kRows[] = {
        {IDC_RECORDING_ON, Click, record, kUnaddressed},
        {IDC_SEND_TIME, Click, time, kUnaddressed},
        {IDC_HF_RESET, Click, reset, kHf},
        {IDC_RESET_TOPSIDE, Click, reset, kTopsideProgram},
        {IDC_HF_SONAR_ON, Click, ping, kHf},
        {IDC_HF_RANGE, Enter, range, kHf},
        {IDC_HF_POWER, CaptureReleased, power, kHf},
        {IDC_HF_TRIGGER, SelectionChange, trigger, kHf},
        {IDC_LF_RANGE, Enter, range, kLf},
        {IDC_HF_COUPLING, SelectionChange, coupling, kHf},
        {IDC_LF_SONAR_ON, Click, ping, kLf},
        {IDC_LF_TRIGGER, SelectionChange, trigger, kLf},
        {IDC_LF_POWER, CaptureReleased, power, kLf},
        {IDC_LF_COUPLING, SelectionChange, coupling, kLf},
        {IDC_LF_RESET, Click, reset, kLf},
        {IDC_SB_RESET, Click, reset, kSb},
        {IDC_SB_SONAR_ON, Click, ping, kSb},
        {IDC_SB_RANGE, Enter, range, kSb},
        {IDC_SB_TRIGGER, SelectionChange, trigger, kSb},
        {IDC_SB_POWER, CaptureReleased, power, kSb},
        {IDC_SB_COUPLING, SelectionChange, coupling, kSb},
        // Send and the NMEA list act only for the operator: the resync sends no sentence.
        {IDC_NMEA_SEND, Click, nullptr, kUnaddressed},
        {IDC_NMEA_LIST, SelectionChange, nullptr, kUnaddressed},
    };
    return kRows;
}

const ConsoleState::ControlRow* ConsoleState::RowOf(int id) {
    for (const ControlRow& row : ControlRows()) {
        if (row.id == id) return &row;
    }
    return nullptr;
}

ConsoleState::ConsoleState(ConsoleWindow& consoleWindow, ConsoleSeams consoleSeams)
    : window(consoleWindow),
      seams(std::move(consoleSeams)),
      sessionRecord(seams.recorderOptions, seams.recordClockUs),
      link(seams.steadyClock, seams.linkWaits),
      outgoing(std::make_unique<SonarMessage>()),
      inboxCopy(std::make_unique<SonarMessage>()) {
    outputLog.reserve(kOutputLogCapacity);
    link.SetFrameTap(sessionRecord.Tap());
}

ConsoleState::~ConsoleState() {
    Close();
}

void ConsoleState::Start(LinkErrorReporter reporter) {
    ApplyLinkAddress();
    link.Start(std::move(reporter));
    UpdateStatusDisplay();
    outputLog.clear();
    tickCount = 0;
}

void ConsoleState::Close() {
    if (sessionRecord.Recording()) sessionRecord.Note(std::string(kExitNote));
    link.Close();
    // After the worker, so that the record holds every frame it moved.
    if (sessionRecord.Recording()) sessionRecord.Stop();
}

void ConsoleState::StartSessionRecord(const std::string& path, bool replaceExisting) {
    sessionRecord.Start(path, replaceExisting, connectedSinceUs);
}

void ConsoleState::StopSessionRecord() {
    sessionRecord.Stop();
}

void ConsoleState::TakeRecordNews() {
    for (const SessionRecordNews& news : sessionRecord.TakeNews()) {
        if (hooks.recordNews) hooks.recordNews(news);
    }
}

void ConsoleState::AddMark(std::int64_t timeUs, std::string text) {
    ++marksMade;
    if (text.empty()) text = "Mark " + std::to_string(marksMade);
    sessionRecord.NoteMark(timeUs, text);
    if (hooks.markAdded) hooks.markAdded(timeUs, text);
}

void ConsoleState::Notify(LinkChange event) {
    if (event == LinkChange::Up) {
        connectedSinceUs = seams.recordClockUs();
    } else {
        connectedSinceUs.reset();
    }
    sessionRecord.NoteLinkChange(event, event == LinkChange::AddressApplied
                                            ? link.Address() + ":" + std::to_string(link.Port())
                                            : std::string());
    if (hooks.linkChanged) hooks.linkChanged(event);
}

// --- The tick -----------------------------------------------------------------

void ConsoleState::OnConsoleTick() {
    UpdateStatusDisplay();
    // Never waits: whoever tells the operator does so after the tick.
    TakeRecordNews();

    const LinkState state = link.State();
    if (state == LinkState::Good && !controlsEnabled) {
        // The controls stay disabled while the settings go out.
        ResendAllSettings();
        EnableLinkControls(true);
        Notify(LinkChange::Up);
    } else if (state != LinkState::Good && controlsEnabled) {
        EnableLinkControls(false);
        Notify(LinkChange::Down);
    }

    if (tickCount == kPollEveryTicks - 1) {
        if (link.State() == LinkState::Good && controlsEnabled) {
            // Both readings come from the link's steady clock, so setting the wall
            // clock back cannot hide a dead link.
            const std::int32_t elapsed = ElapsedMilliseconds(link.LastReceiveTime(), link.Now());
            if (elapsed > kSilenceLimitMs) {
                // The request goes first: a worker woken by the drop could
                // otherwise leave and clear its requests before this one
                // arrives, and then drop its next connection the moment it is made.
                // The record tells it in the order it means: the drop, then
                // the reconnection it causes.
                link.RequestReconnect();
                EnableLinkControls(false);
                link.DropSocket();
                Notify(LinkChange::Silent);
                Notify(LinkChange::ReconnectRequested);
            }
        }
        SendStatusRequest();
        tickCount = 0;
    } else {
        ++tickCount;
    }
}

void ConsoleState::ResendAllSettings() {
    for (int id : controlTable) DispatchControl(id - kFirstDispatchId);
    SendStartupCommand(kHighFrequencySidescan, 2);
    SendStartupCommand(kLowFrequencySidescan, 2);
    SendStartupCommand(kSubBottom, 0);
}

void ConsoleState::DispatchControl(int offsetFromFirstId) {
    if (const ControlRow* row = RowOf(kFirstDispatchId + offsetFromFirstId)) SendFor(*row);
}

void ConsoleState::SendFor(const ControlRow& row) {
    if (row.send != nullptr) row.send(*this, row.id, row.subsystem);
}

// --- Link and status ------------------------------------------------------------

void ConsoleState::ApplyLinkAddress() {
    const std::string address = window.EditText(IDC_IP_ADDRESS, kLinkAddressTextMax);
    const std::int32_t port = PortFromText(window.EditText(IDC_PORT, kPortTextMax));
    link.SetAddress(address, port);
    EnableLinkControls(false);
    Notify(LinkChange::AddressApplied);
}

void ConsoleState::RequestReconnect() {
    link.RequestReconnect();
    EnableLinkControls(false);
    Notify(LinkChange::ReconnectRequested);
}

void ConsoleState::EnableLinkControls(bool enable) {
    controlsEnabled = enable;
    window.EnableControls(controlTable, enable);
}

void ConsoleState::UpdateStatusDisplay() {
    char text[kStatusTextBytes];
    link.FormatStatus(text);
    connectionStatusText = text;

    const std::uint32_t received = link.MessagesReceived();
    link.CopyInbox(*inboxCopy);
    const bool report = inboxCopy->header.marker == kSonarMarker;
    if (report) FormatSonarStatus(text, *inboxCopy);
    sonarStatusText = text;
    window.ShowStatus(connectionStatusText, sonarStatusText);

    if (report && received != reportsShown) {
        reportsShown = received;
        if (hooks.reportShown) hooks.reportShown(*inboxCopy, sonarStatusText);
    }
}

// --- The output log -------------------------------------------------------------

// Every command leaves through here: queued on the link, then written as one hex
// line at the top of the log, whether or not the link took it.
void ConsoleState::SendAndLog(const FrameBytes& frame) {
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
    window.ShowOutputLog(outputLog);
    if (hooks.commandSent) hooks.commandSent(frame, true);
}

// --- The builders ---------------------------------------------------------------

void ConsoleState::SendResetCommand(std::uint8_t subsystem) {
    SendAndLog(BuildResetCommand(subsystem));
}

void ConsoleState::SendTimeCommand() {
    SendAndLog(BuildTimeCommand(seams.wallClock()));
}

// Never logged: it would push the operator's commands out of the log every 2.2 s.
void ConsoleState::SendStatusRequest() {
    const FrameBytes frame = BuildStatusRequest();
    LoadMessage(frame, *outgoing);
    link.QueueOutgoing(*outgoing);
    if (hooks.commandSent) hooks.commandSent(frame, false);
}

void ConsoleState::SendPingCommand(int id, std::uint8_t subsystem) {
    SendAndLog(BuildPingCommand(subsystem, window.IsChecked(id)));
}

void ConsoleState::SendPowerCommand(int id, std::uint8_t subsystem) {
    for (const FrameBytes& frame : BuildPowerCommands(subsystem, window.TrackBarPosition(id))) {
        SendAndLog(frame);
    }
}

void ConsoleState::SendTriggerCommand(int id, std::uint8_t subsystem) {
    SendAndLog(BuildTriggerCommand(subsystem, window.SelectedIndex(id)));
}

void ConsoleState::SendRangeCommand(int id, std::uint8_t subsystem) {
    SendAndLog(BuildRangeCommand(subsystem, window.EditText(id, kRangeTextMax)));
}

// A list without a selection sends -1, as its item data would read then.
void ConsoleState::SendCouplingCommand(int id, std::uint8_t subsystem) {
    const int index = window.SelectedIndex(id);
    const std::int32_t coupled = index < 0 ? -1 : window.ItemData(id, index);
    SendAndLog(BuildCouplingCommand(subsystem, coupled));
}

void ConsoleState::SendStartupCommand(std::uint8_t subsystem, std::int32_t value) {
    SendAndLog(BuildStartupCommand(subsystem, value));
}

void ConsoleState::SendRecordCommand() {
    SendAndLog(BuildRecordCommand(window.IsChecked(IDC_RECORDING_ON)));
}

void ConsoleState::SendNmeaCommand() {
    if (auto frame = BuildNmeaCommand(seams.wallClock(), selectedNmeaSentence)) {
        SendAndLog(*frame);
    }
}

}  // namespace tidewell
