// SPDX-License-Identifier: GPL-3.0-or-later
#include "decode/render.h"

#include <gtest/gtest.h>

#include <string>

#include "protocol/command_builders.h"
#include "support/byte_vectors.h"

namespace tidewell::decode {
namespace {

// Pins the exact text and JSON that the render functions append for frames, failures and notes,
// and the form of times and escaped strings. Frames pass through Describe first, while failures
// and notes are given as plain texts. The functions add to `out` and do not replace it, so a test
// that renders twice clears the string in between. Whole strings are compared, so a change of
// spacing, key order or line end shows up here.
TEST(Render, TextNamesEveryFieldOnItsOwnLine) {
    // The builder is asked for 7 and the frame carries 700, which is the value the text must show.
    // Element 1 is the command for channel 1.
    const FrameBytes frame = BuildPowerCommands(kLowFrequencySidescan, 7)[1];
    std::string out;
    AppendText(Describe(frame), Origin{.frame = 3, .offset = 40}, frame.size(), out);
    EXPECT_EQ(out,
              "frame 3 at offset 40, 20 bytes: power  subsystem 20 (LF sidescan)  channel 1  700\n"
              "  marker        0x1601\n"
              "  version       11\n"
              "  reserved1     0\n"
              "  type          121 (power)\n"
              "  command type  0\n"
              "  subsystem     20 (LF sidescan)\n"
              "  channel       1\n"
              "  reserved2     0\n"
              "  reserved3     00 00\n"
              "  size          4\n"
              "  power         700\n");
}

TEST(Render, JsonIsOneObjectALineWithNumbersAsNumbers) {
    // In JSON the marker is a plain decimal number: 0x1601 is 5633. An origin taken from a line
    // gives the "line" key in place of a frame number and offset.
    const FrameBytes frame = BuildTriggerCommand(kSubBottom, 2);
    std::string out;
    AppendJson(Describe(frame), Origin{.fromLine = true, .line = 7}, frame.size(), out);
    EXPECT_EQ(out,
              "{\"line\":7,\"length\":20,\"marker\":5633,\"version\":11,\"reserved1\":0,"
              "\"type\":125,\"type_name\":\"trigger\",\"command_type\":0,\"subsystem\":0,"
              "\"subsystem_name\":\"sub-bottom\",\"channel\":0,\"reserved2\":0,"
              "\"reserved3\":[0,0],\"size\":4,\"payload\":{\"source\":2,\"source_text\":"
              "\"coupled\"},\"summary\":\"trigger  subsystem 0 (sub-bottom)  coupled\"}\n");

    out.clear();
    AppendFailureJson(Origin{.offset = 20}, "bad marker", "marker bytes 16 01, size 4", out);
    EXPECT_EQ(
        out,
        "{\"offset\":20,\"error\":\"bad marker\",\"detail\":\"marker bytes 16 01, size 4\"}\n");
}

TEST(Render, TextsInJsonAreEscapedWhateverBytesTheyHold) {
    std::string out;
    // The length 9 counts the characters without the terminator. The last byte, 0xff, is not valid
    // UTF-8 by itself, so it has to come out as an escape for the JSON to stay readable.
    AppendJsonString(std::string("a\"b\\c\r\n\x01\xff", 9), out);
    EXPECT_EQ(out, "\"a\\\"b\\\\c\\u000d\\u000a\\u0001\\u00ff\"");
}

// Times in UTC to the microsecond, across a day's end and before 1970; one day
// after another, as the decoder meets them.
TEST(Render, TimesAreUtcToTheMicrosecond) {
    // The value -1 needs rounding down, since division towards zero would put it in 1970. The last
    // row goes back to a day seen earlier, after two others, so a day wrongly kept from the call
    // before would show.
    const std::pair<std::int64_t, const char*> cases[] = {
        {1'765'843'199'999'999, "2025-12-15T23:59:59.999999Z"},
        {1'765'843'200'000'000, "2025-12-16T00:00:00.000000Z"},
        {1'765'843'201'000'250, "2025-12-16T00:00:01.000250Z"},
        {1'765'886'399'000'001, "2025-12-16T11:59:59.000001Z"},
        {0, "1970-01-01T00:00:00.000000Z"},
        {-1, "1969-12-31T23:59:59.999999Z"},
        {1'765'843'200'000'000, "2025-12-16T00:00:00.000000Z"},
    };
    for (const auto& [timeUs, text] : cases) EXPECT_EQ(TimeText(timeUs), text) << timeUs;
}

TEST(Render, NotesShowTheirTimeAndNothingThatSteersATerminal) {
    std::string out;
    // The escape byte 0x1b must appear as four visible characters, or printing the note would
    // clear the screen of a terminal.
    AppendNoteText("", 1'765'843'200'000'000, "link dropped\x1b[2J", out);
    EXPECT_EQ(out, "2025-12-16T00:00:00.000000Z  note: link dropped\\x1b[2J\n");
    out.clear();
    AppendNoteJson("a.pcapng", 1'765'843'200'000'000, "connected", out);
    EXPECT_EQ(out,
              "{\"file\":\"a.pcapng\",\"time\":\"2025-12-16T00:00:00.000000Z\",\"time_us\":"
              "1765843200000000,\"note\":\"connected\"}\n");
    // An operator's mark shows as one, in text and in JSON.
    out.clear();
    // The "Mark: " at the start of the note is taken off and decides the label: the text line says
    // "mark:" and the JSON key is "mark" where other notes have "note".
    AppendNoteText("", 1'765'843'200'000'000, "Mark: line 12", out);
    EXPECT_EQ(out, "2025-12-16T00:00:00.000000Z  mark: line 12\n");
    out.clear();
    AppendNoteJson("", 1'765'843'200'000'000, "Mark: line 12", out);
    EXPECT_EQ(out,
              "{\"time\":\"2025-12-16T00:00:00.000000Z\",\"time_us\":1765843200000000,"
              "\"mark\":\"line 12\"}\n");
}

}  // namespace
}  // namespace tidewell::decode
