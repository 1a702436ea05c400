// SPDX-License-Identifier: GPL-3.0-or-later
// Capture files that must not hurt a reader: many conversations, times at and
// beyond the limits, files cut inside a block, captures with nothing to read on
// port 1700. One table, so that the decoder's tests and the replay's read the
// same files and say the same things about them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tidewell::test {

struct CaptureCase {
    std::string name;
    std::string bytes;  // the file
    // tidewell-decode FILE: its exit status, and text its standard error holds
    // (empty: standard error stays empty).
    int decodeStatus = 0;
    std::string decodeErrors;
    // tidewell-decode's memory bound (ulimit -v, KB) where the bound is the point; 0 for none.
    std::uint64_t decodeMemoryKb = 0;
    // topside-sim --replay FILE: refused before listening with this reason, or
    // (when replayRefused is false) played, this text on the line saying that
    // the record's reports have run out.
    bool replayRefused = false;
    std::string replayText;
};

std::vector<CaptureCase> CaptureCases();

// A short session on port 1700 (two polls, each answered) as a pcap file.
std::string PlayableCapture();

}  // namespace tidewell::test
