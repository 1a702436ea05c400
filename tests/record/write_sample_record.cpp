// SPDX-License-Identifier: GPL-3.0-or-later
// Writes a small console record for the tests that open records with other
// programs: a link event, a status request and its report, a range command and
// a link drop, one second apart from 2025-12-16 00:00:00 UTC, with an
// operator's mark "line 12" half a second before the drop.
// With --until-killed it records a status request every millisecond, says
// "recorded" once 20 are in the file, and goes on until killed (60 s at most).
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "protocol/command_builders.h"
#include "protocol/status_report.h"
#include "record/session_recorder.h"

int main(int argc, char** argv) {
    using namespace tidewell;
    const bool untilKilled = argc == 3 && std::strcmp(argv[1], "--until-killed") == 0;
    if (argc != 2 && !untilKilled) {
        std::fprintf(stderr, "usage: write_sample_record [--until-killed] FILE\n");
        return 2;
    }
    constexpr std::int64_t kStartUs = 1'765'843'200'000'000;
    constexpr std::int64_t kSecond = 1'000'000;
    if (untilKilled) {
        record::SessionRecorder recorder(
            record::RecorderOptions{.flushEvery = std::chrono::milliseconds(50)});
        if (const std::string error = recorder.Start(argv[2], true); !error.empty()) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        bool said = false;
        for (std::int64_t i = 0; i < 60'000; ++i) {
            recorder.RecordFrame(record::Direction::ToTopside, kStartUs + i * 1000,
                                 BuildStatusRequest());
            if (!said && recorder.FramesRecorded() >= 20) {
                std::printf("recorded\n");
                std::fflush(stdout);
                said = true;
            }
            ::usleep(1000);
        }
        return 1;
    }
    const FrameBytes report = BuildStatusReport({.powerV = 24});
    record::SessionRecorder recorder;
    if (const std::string error = recorder.Start(argv[1], true); !error.empty()) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    recorder.NoteEvent(kStartUs, "connected to 127.0.0.1:1700");
    recorder.RecordFrame(record::Direction::ToTopside, kStartUs + kSecond, BuildStatusRequest());
    recorder.RecordFrame(record::Direction::FromTopside, kStartUs + 2 * kSecond, report);
    recorder.RecordFrame(record::Direction::ToTopside, kStartUs + 3 * kSecond,
                         BuildRangeCommand(kLowFrequencySidescan, "200"));
    recorder.NoteEvent(kStartUs + 3 * kSecond + kSecond / 2,
                       std::string(record::kMarkNotePrefix) + "line 12");
    recorder.NoteEvent(kStartUs + 4 * kSecond, "link dropped by the watchdog");
    recorder.Stop();
    return recorder.FramesRecorded() == 3 ? 0 : 1;
}
