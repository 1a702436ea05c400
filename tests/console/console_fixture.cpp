// SPDX-License-Identifier: GPL-3.0-or-later
#include "console_fixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <cstdlib>

#include "console/widgets/return_edit.h"
#include "protocol/command_builders.h"
#include "protocol/message_format.h"

namespace tidewell::test {

// Runs a console dialog against a fake topside program, with the clocks and the console's tick in
// the test's hands. The constructor makes the peer first and then the dialog. Connect() must come
// before Resync(), which runs one tick by hand, waits for the resulting 27 commands and clears
// them from the peer's record. DefaultResync() and HexLine() give expected frames and their text;
// the small functions at the top read controls.
QWidget* FocusTargetOf(const QWidget& dialog, int id) {
    auto* control = ControlOf<QWidget>(dialog, id);
    if (auto* list = qobject_cast<QComboBox*>(control); list && list->lineEdit()) {
        return list->lineEdit();
    }
    return control;
}

// Gives a form in which two states can be compared: a tick box becomes "0" or "2", Qt's numbers
// for unchecked and checked. A control of none of these three kinds gives an empty string.
QString ControlState(const QWidget* control) {
    if (auto* edit = qobject_cast<const QLineEdit*>(control)) return edit->text();
    if (auto* box = qobject_cast<const QCheckBox*>(control)) {
        return QString::number(box->checkState());
    }
    if (auto* list = qobject_cast<const QComboBox*>(control)) return list->currentText();
    return {};
}

ConsoleUnderTest::ConsoleUnderTest(FakeTopside::Options peer,
                                   record::RecorderOptions recorderOptions)
    : peer_(std::make_unique<FakeTopside>(peer)) {
    ConsoleSeams seams;
    seams.recorderOptions = recorderOptions;
    // Captures this, so the fixture has to stay in place as long as the dialog lives.
    seams.steadyClock = [this] { return steadyMs_.load(); };
    seams.wallClock = [] { return kWallSeconds; };
    // Only the test of the dialog's teardown waits for the link's pause.
    seams.linkWaits.closePauseMs = 0;
    dialog_ = std::make_unique<CTidewellDlg>(seams);
    // Before any event is processed, so no tick has run: the test drives them.
    dialog_->findChild<QTimer*>(QStringLiteral("consoleTimer"))->stop();
}

ConsoleUnderTest::~ConsoleUnderTest() {
    // The dialog goes first, while the peer its link talks to still exists.
    dialog_.reset();
    peer_.reset();
}

bool ConsoleUnderTest::Connect() {
    if (!peer_->Listening()) return false;
    // Counted beforehand, so that an earlier connection can't pass for the new one.
    const int before = peer_->Accepted();
    auto* address = ControlOf<CReturnEdit>(*dialog_, 1030);
    auto* port = ControlOf<CReturnEdit>(*dialog_, 1005);
    address->setText(QStringLiteral("127.0.0.1"));
    port->setText(QString::number(peer_->Port()));
    // 13 is the carriage return, as if Enter were pressed in the port box.
    if (dialog_->OnEditReturn(13, port) != 0) return false;
    // The worker may have reached the peer before it saw the request, and then
    // drops that connection; only a Good link with no request pending stays.
    const CSonarLink& link = dialog_->Link();
    return QTest::qWaitFor(
        [&] {
            return peer_->Accepted() > before && link.State() == LinkState::Good &&
                   !link.ReconnectRequested();
        },
        kEventuallyMs);
}

bool ConsoleUnderTest::Resync() {
    dialog_->OnConsoleTick();
    // 27 is the length of DefaultResync().
    if (!dialog_->ControlsEnabled() || !WaitFrames(27)) return false;
    peer_->ClearFrames();
    return true;
}

bool ConsoleUnderTest::WaitFrames(std::size_t count) {
    return QTest::qWaitFor([&] { return peer_->FrameCount() >= count; }, kEventuallyMs);
}

std::vector<FrameBytes> ConsoleUnderTest::Frames() const {
    std::vector<FrameBytes> frames;
    for (const ReceivedFrame& frame : peer_->Frames()) frames.push_back(frame.bytes);
    return frames;
}

// After the four resets the order follows the control IDs, 1001 to 1026, and not the panels. That
// is why the low-frequency range, 1011, falls between the high-frequency trigger, 1010, and
// coupling, 1012. The three startup commands come last.
std::vector<FrameBytes> DefaultResync(std::int64_t wallSeconds) {
    const auto power = [](std::uint8_t subsystem) { return BuildPowerCommands(subsystem, 10); };
    return {
        BuildResetCommand(255),
        BuildResetCommand(21),
        BuildResetCommand(20),
        BuildResetCommand(0),
        BuildRecordCommand(false),
        BuildTimeCommand(wallSeconds),
        BuildPingCommand(21, false),
        BuildRangeCommand(21, "100"),
        power(21)[0],
        power(21)[1],
        BuildTriggerCommand(21, 0),
        BuildRangeCommand(20, "100"),
        BuildCouplingCommand(21, 20),
        BuildPingCommand(20, false),
        BuildTriggerCommand(20, 0),
        power(20)[0],
        power(20)[1],
        BuildCouplingCommand(20, 21),
        BuildPingCommand(0, false),
        BuildRangeCommand(0, "100"),
        BuildTriggerCommand(0, 0),
        power(0)[0],
        power(0)[1],
        BuildCouplingCommand(0, 21),
        BuildStartupCommand(21, 2),
        BuildStartupCommand(20, 2),
        BuildStartupCommand(0, 0),
    };
}

std::string HexLine(const FrameBytes& frame) {
    auto message = std::make_unique<SonarMessage>();
    LoadMessage(frame, *message);
    char line[400] = {};
    // Goes in as the room in the buffer and comes out as the length of the text.
    std::size_t length = sizeof line;
    FormatMessageHex(*message, static_cast<std::uint32_t>(frame.size()), line, length);
    return std::string(line, length);
}

}  // namespace tidewell::test
