// SPDX-License-Identifier: GPL-3.0-or-later
#include "expect_sent.h"

#include <QTest>

namespace tidewell::test {

// Checks the peer's frames first and the log second, waiting only when frames are expected; a
// failed QCOMPARE or QVERIFY leaves just this function, so the caller carries on.
void ExpectSent(ConsoleUnderTest& console, const std::string& logBefore,
                const std::vector<FrameBytes>& expected) {
    CTidewellDlg& dialog = console.Dialog();
    if (expected.empty()) {
        // Every command is logged before its call returns: an unchanged log means nothing went.
        QCOMPARE(dialog.OutputLog(), logBefore);
        QVERIFY(!dialog.Link().OutboxFull());
        QCOMPARE(console.Peer().FrameCount(), std::size_t{0});
        return;
    }
    QVERIFY(console.WaitFrames(expected.size()));
    QVERIFY(QTest::qWaitFor([&] { return !dialog.Link().OutboxFull(); }, kEventuallyMs));
    QCOMPARE(console.Frames(), expected);

    std::string lines;
    // Prepending puts the last frame on top: A then B gives B, A.
    for (const FrameBytes& frame : expected) lines = HexLine(frame) + "\r\n" + lines;
    const std::string& log = dialog.OutputLog();
    QCOMPARE(log.substr(0, lines.size()), lines);
    // The match above proves the log is at least as long as lines, so the subtraction cannot wrap;
    // the old text may have lost its end.
    QCOMPARE(log.substr(lines.size()), logBefore.substr(0, log.size() - lines.size()));
}

}  // namespace tidewell::test
