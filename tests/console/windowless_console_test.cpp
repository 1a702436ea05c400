// SPDX-License-Identifier: GPL-3.0-or-later
// The console state without a window: a plain stand-in gives it the controls'
// values and records what it shows, so the order of what it does (controls
// disabled before the socket goes, enabled only after the resync's last
// message), the hooks a follower sees, the watchdog's exact bound on the clock
// seam and values no real control can hold are seen directly.
#include <QTest>
#include <map>

#include "console/dialog/console_state.h"
#include "console_fixture.h"
#include "protocol/command_builders.h"

namespace tidewell::test {
namespace {

// A window that holds values instead of controls and records what it is shown.
class PlainWindow : public ConsoleWindow {
  public:
    std::map<int, bool> checked;
    std::map<int, std::string> texts;
    std::map<int, int> positions;
    std::map<int, int> selected;
    std::map<std::pair<int, int>, std::int32_t> itemData;

    int logsShown = 0;
    // Each EnableControls: the flag, how many logs had been shown, and whether
    // the link still held its socket then.
    struct Enabling {
        bool enable;
        int logsShown;
        bool socketHeld;
    };
    std::vector<Enabling> enablings;
    const CSonarLink* link = nullptr;

    bool IsChecked(int id) const override { return Get(checked, id); }
    std::string EditText(int id, std::size_t maxBytes) const override {
        return Get(texts, id).substr(0, maxBytes);
    }
    int TrackBarPosition(int id) const override { return Get(positions, id); }
    int SelectedIndex(int id) const override { return Get(selected, id); }
    std::int32_t ItemData(int id, int index) const override {
        return Get(itemData, std::pair{id, index});
    }
    void ShowOutputLog(const std::string&) override { ++logsShown; }
    void ShowStatus(const std::string&, const std::string&) override {}
    void EnableControls(std::span<const int> ids, bool enable) override {
        QCOMPARE(ids.size(), std::size_t{22});
        enablings.push_back({enable, logsShown, link != nullptr && link->SocketHandle() >= 0});
    }

  private:
    template <typename Map>
    static typename Map::mapped_type Get(const Map& map, const typename Map::key_type& key) {
        const auto it = map.find(key);
        return it == map.end() ? typename Map::mapped_type{} : it->second;
    }
};

// What a follower of the console sees through its hooks.
struct Followed {
    std::vector<std::pair<FrameBytes, bool>> sent;
    std::vector<LinkChange> events;
    std::vector<std::string> reports;

    void Follow(ConsoleState& state) {
        state.Hooks().commandSent = [this](const FrameBytes& frame, bool logged) {
            sent.emplace_back(frame, logged);
        };
        state.Hooks().linkChanged = [this](LinkChange event) { events.push_back(event); };
        state.Hooks().reportShown = [this](const SonarMessage& report, const std::string& text) {
            QCOMPARE(report.header.marker, kSonarMarker);
            reports.push_back(text);
        };
    }
};

// A console state on a plain window, pointed at a fake topside program.
struct WindowlessConsole {
    explicit WindowlessConsole(FakeTopside::Options options, std::int64_t steadyStartMs)
        : peer(options), steadyMs(steadyStartMs) {
        window.texts[IDC_IP_ADDRESS] = "127.0.0.1";
        window.texts[IDC_PORT] = std::to_string(peer.Port());
        ConsoleSeams seams;
        seams.steadyClock = [this] { return steadyMs.load(); };
        seams.wallClock = [] { return kWallSeconds; };
        seams.linkWaits.closePauseMs = 0;
        state = std::make_unique<ConsoleState>(window, seams);
        window.link = &state->Link();
        followed.Follow(*state);
    }
    bool StartAndWaitGood() {
        state->Start();
        return QTest::qWaitFor([&] { return state->Link().State() == LinkState::Good; },
                               kEventuallyMs);
    }
    void TickToTheEleventh() {
        while (state->TickCount() != ConsoleState::kPollEveryTicks - 1) state->OnConsoleTick();
        state->OnConsoleTick();
    }

    FakeTopside peer;
    std::atomic<std::int64_t> steadyMs;
    PlainWindow window;
    Followed followed;
    std::unique_ptr<ConsoleState> state;
};

}  // namespace

class WindowlessConsoleTest : public QObject {
    Q_OBJECT
  private slots:
    void watchdogBoundIsExactOnTheClockSeam_data();
    void watchdogBoundIsExactOnTheClockSeam();
    void hooksSeeEverySendReportAndLinkEvent();
    void resyncReadsEachValueWhenItSends();
};

void WindowlessConsoleTest::watchdogBoundIsExactOnTheClockSeam_data() {
    QTest::addColumn<qint64>("connectedAt");  // steady ms when the link connects
    QTest::addColumn<int>("silentMs");        // steady ms later, on the eleventh tick
    QTest::addColumn<bool>("drops");
    // The link's readings are whole seconds plus milliseconds: the bound holds
    // across a second's end as well as on one.
    QTest::newRow("on a second, 4000") << qint64(kSteadyStartMs) << 4000 << false;
    QTest::newRow("on a second, 4001") << qint64(kSteadyStartMs) << 4001 << true;
    QTest::newRow("at .999, 4000") << qint64(kSteadyStartMs + 999) << 4000 << false;
    QTest::newRow("at .999, 4001") << qint64(kSteadyStartMs + 999) << 4001 << true;
    QTest::newRow("at .001, 4001") << qint64(kSteadyStartMs + 1) << 4001 << true;
}

void WindowlessConsoleTest::watchdogBoundIsExactOnTheClockSeam() {
    QFETCH(qint64, connectedAt);
    QFETCH(int, silentMs);
    QFETCH(bool, drops);
    WindowlessConsole console(kSilentTopside, connectedAt);
    QVERIFY(console.StartAndWaitGood());
    console.state->OnConsoleTick();  // the resync
    QVERIFY(console.state->ControlsEnabled());
    console.followed.events.clear();
    console.window.enablings.clear();

    console.steadyMs = connectedAt + silentMs;
    console.TickToTheEleventh();

    QCOMPARE(console.state->ControlsEnabled(), !drops);
    if (drops) {
        // The worker drops the connection as soon as the tick has asked it to.
        QVERIFY(QTest::qWaitFor([&] { return console.state->Link().SocketHandle() < 0; },
                                kEventuallyMs));
    } else {
        QVERIFY(console.state->Link().SocketHandle() >= 0);
    }
    if (drops) {
        // The controls go, and the reconnection is asked for, before the socket;
        // the record and the history tell the drop first, then the reconnection.
        QCOMPARE(console.window.enablings.size(), std::size_t{1});
        QVERIFY(!console.window.enablings[0].enable);
        QVERIFY(console.window.enablings[0].socketHeld);
        QCOMPARE(console.followed.events,
                 (std::vector<LinkChange>{LinkChange::Silent, LinkChange::ReconnectRequested}));
    } else {
        QVERIFY(console.window.enablings.empty());
        QVERIFY(console.followed.events.empty());
    }
    // The same tick's status request goes to the link either way, unlogged.
    QVERIFY(!console.followed.sent.empty());
    QCOMPARE(console.followed.sent.back(), std::pair(BuildStatusRequest(), false));
}

void WindowlessConsoleTest::hooksSeeEverySendReportAndLinkEvent() {
    WindowlessConsole console(kAnsweringTopside, kSteadyStartMs);
    // The panels' defaults.
    PlainWindow& window = console.window;
    for (int id : {IDC_HF_RANGE, IDC_LF_RANGE, IDC_SB_RANGE}) window.texts[id] = "100";
    for (int id : {IDC_HF_POWER, IDC_LF_POWER, IDC_SB_POWER}) window.positions[id] = 10;
    window.itemData[{IDC_HF_COUPLING, 0}] = kLowFrequencySidescan;
    window.itemData[{IDC_LF_COUPLING, 0}] = kHighFrequencySidescan;
    window.itemData[{IDC_SB_COUPLING, 0}] = kHighFrequencySidescan;
    QVERIFY(console.StartAndWaitGood());
    Followed& followed = console.followed;
    QCOMPARE(followed.events, std::vector<LinkChange>{LinkChange::AddressApplied});

    // Up: the 27 settings, each logged and shown, and only then the controls.
    console.state->OnConsoleTick();
    const std::vector<FrameBytes> resync = DefaultResync();
    QCOMPARE(followed.sent.size(), resync.size());
    for (std::size_t i = 0; i < resync.size(); ++i) {
        QCOMPARE(followed.sent[i], std::pair(resync[i], true));
    }
    QCOMPARE(window.logsShown, 27);
    QCOMPARE(window.enablings.back().enable, true);
    QCOMPARE(window.enablings.back().logsShown, 27);
    QCOMPARE(followed.events.back(), LinkChange::Up);
    QVERIFY(followed.reports.empty());

    // The poll: sent, not logged; its answer is shown once, however many ticks show it.
    console.steadyMs = kSteadyStartMs + 2200;
    console.TickToTheEleventh();
    QCOMPARE(followed.sent.size(), resync.size() + 1);
    QCOMPARE(followed.sent.back(), std::pair(BuildStatusRequest(), false));
    QCOMPARE(window.logsShown, 27);
    QVERIFY(QTest::qWaitFor([&] { return console.state->Link().MessagesReceived() == 1; },
                            kEventuallyMs));
    for (int tick = 0; tick < 3; ++tick) console.state->OnConsoleTick();
    QCOMPARE(followed.reports, std::vector<std::string>{console.state->SonarStatusText()});

    // Down: the peer goes; the next tick that sees it disables the controls.
    console.peer.CloseNewest();
    QVERIFY(QTest::qWaitFor([&] { return console.state->Link().State() != LinkState::Good; },
                            kEventuallyMs));
    console.state->OnConsoleTick();
    QCOMPARE(followed.events.back(), LinkChange::Down);
    QCOMPARE(window.enablings.back().enable, false);
    QCOMPARE(followed.reports.size(), std::size_t{1});
}

// Every value is read from the window as its message is built, including those
// a real control cannot show: a coupling list without a selection sends -1, an
// entry without item data 0.
void WindowlessConsoleTest::resyncReadsEachValueWhenItSends() {
    WindowlessConsole console(kSilentTopside, kSteadyStartMs);
    PlainWindow& window = console.window;
    window.checked[IDC_RECORDING_ON] = true;
    window.checked[IDC_LF_SONAR_ON] = true;
    window.texts[IDC_HF_RANGE] = "250";
    window.texts[IDC_LF_RANGE] = "1234567890";  // read as its first nine bytes
    window.texts[IDC_SB_RANGE] = "-5";
    window.positions[IDC_HF_POWER] = 3;
    window.positions[IDC_LF_POWER] = 0;
    window.positions[IDC_SB_POWER] = 10;
    window.selected[IDC_HF_TRIGGER] = 2;
    window.selected[IDC_LF_TRIGGER] = -1;
    window.selected[IDC_SB_TRIGGER] = 1;
    window.selected[IDC_HF_COUPLING] = -1;
    window.selected[IDC_LF_COUPLING] = 1;  // no item data
    window.selected[IDC_SB_COUPLING] = 1;
    window.itemData[{IDC_SB_COUPLING, 1}] = kLowFrequencySidescan;

    // The link is not up: each message is dropped, and still logged and followed.
    console.state->ResendAllSettings();
    const auto power = [](std::uint8_t subsystem, int position) {
        return BuildPowerCommands(subsystem, position);
    };
    const std::vector<FrameBytes> expected = {
        BuildResetCommand(255),
        BuildResetCommand(21),
        BuildResetCommand(20),
        BuildResetCommand(0),
        BuildRecordCommand(true),
        BuildTimeCommand(kWallSeconds),
        BuildPingCommand(21, false),
        BuildRangeCommand(21, "250"),
        power(21, 3)[0],
        power(21, 3)[1],
        BuildTriggerCommand(21, 2),
        BuildRangeCommand(20, "123456789"),
        BuildCouplingCommand(21, -1),
        BuildPingCommand(20, true),
        BuildTriggerCommand(20, -1),
        power(20, 0)[0],
        power(20, 0)[1],
        BuildCouplingCommand(20, 0),
        BuildPingCommand(0, false),
        BuildRangeCommand(0, "-5"),
        BuildTriggerCommand(0, 1),
        power(0, 10)[0],
        power(0, 10)[1],
        BuildCouplingCommand(0, 20),
        BuildStartupCommand(21, 2),
        BuildStartupCommand(20, 2),
        BuildStartupCommand(0, 0),
    };
    std::vector<FrameBytes> sent;
    for (const auto& [frame, logged] : console.followed.sent) {
        QVERIFY(logged);
        sent.push_back(frame);
    }
    QCOMPARE(sent, expected);
    QCOMPARE(console.peer.FrameCount(), std::size_t{0});
    std::string log;
    for (const FrameBytes& frame : expected) log = HexLine(frame) + "\r\n" + log;
    QCOMPARE(console.state->OutputLog(), log.substr(0, ConsoleState::kOutputLogCapacity));
}

}  // namespace tidewell::test

QTEST_GUILESS_MAIN(tidewell::test::WindowlessConsoleTest)
#include "windowless_console_test.moc"
