// SPDX-License-Identifier: GPL-3.0-or-later
// What the console tests share: a real console whose clocks the test holds, its
// timer stopped so that the test runs the ticks, pointed at a fake topside
// program the way an operator would (typing the port and pressing Enter).
#pragma once

#include <QString>
#include <QWidget>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "console/dialog/tidewell_dlg.h"
#include "protocol/sonar_message.h"
#include "support/fake_topside.h"
#include "support/hex_bytes.h"
#include "support/wait_until.h"

namespace tidewell::test {

// The topside programs the console tests meet: one connection at a time (the
// console gives an old one up before it makes a new one), silent or answering
// each status request.
inline constexpr FakeTopside::Options kSilentTopside{.replaceOld = true};
inline constexpr FakeTopside::Options kAnsweringTopside{.answerStatus = true, .replaceOld = true};

// The wall clock the consoles under test read: 2023-11-14 22:13:20 UTC.
inline constexpr std::int64_t kWallSeconds = 1700000000;
// Where the steady clock starts.
inline constexpr std::int64_t kSteadyStartMs = 5'000'000;

template <typename Control>
Control* ControlOf(const QWidget& dialog, int id) {
    return dialog.findChild<Control*>(QString::number(id));
}

// Where an operator's focus lands for control `id`: an editable list's field,
// else the control itself.
QWidget* FocusTargetOf(const QWidget& dialog, int id);
// What an operator sees of a control's value, to tell a key left it alone.
QString ControlState(const QWidget* control);

class ConsoleUnderTest {
  public:
    explicit ConsoleUnderTest(FakeTopside::Options peer = kSilentTopside,
                              record::RecorderOptions recorderOptions = {});
    ~ConsoleUnderTest();

    CTidewellDlg& Dialog() { return *dialog_; }
    FakeTopside& Peer() { return *peer_; }
    void SetSteadyMs(std::int64_t ms) { steadyMs_.store(ms); }

    // Enter in the port edit with the peer's port; true once the link is Good on it.
    bool Connect();
    // One tick that meets the link Good: the resync goes out; true once the peer
    // has all 27 frames, which are then forgotten.
    bool Resync();
    // Connect, then Resync.
    bool ConnectAndResync() { return Connect() && Resync(); }
    // True once the peer holds at least `count` frames.
    bool WaitFrames(std::size_t count);
    // The frames the peer holds, without their connection numbers.
    std::vector<FrameBytes> Frames() const;

  private:
    std::atomic<std::int64_t> steadyMs_{kSteadyStartMs};
    std::unique_ptr<FakeTopside> peer_;
    std::unique_ptr<CTidewellDlg> dialog_;
};

// The 27 frames of a resync with every panel at its defaults.
std::vector<FrameBytes> DefaultResync(std::int64_t wallSeconds = kWallSeconds);

// The output log's line for a frame (without CR LF).
std::string HexLine(const FrameBytes& frame);

}  // namespace tidewell::test
