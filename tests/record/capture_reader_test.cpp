// SPDX-License-Identifier: GPL-3.0-or-later
// The capture reader over captures made byte by byte: every file format and
// link type it reads, and TCP as a capture shows it (split, coalesced,
// retransmitted, out of order, urgent, lost), put back together as the
// console's socket reads it.
#include "record/capture_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>

#include "protocol/command_builders.h"
#include "record/pcapng_blocks.h"
#include "record/session_walk.h"
#include "record_items.h"
#include "support/capture_builder.h"
#include "support/hex_bytes.h"

namespace tidewell::test {
namespace {

namespace pcapng = record::pcapng;
using record::CaptureReader;
using record::Direction;

// Makes captures in memory and checks what comes out of the reader. A TcpSession adds the segments
// of one conversation to a CaptureBuilder; the bytes go to a temporary file or a pipe,
// CaptureReader opens that, and ReadAll collects the stream chunks, notes and conversation ends in
// the order they arrive. The tests mostly compare the joined bytes of one direction, because how
// they were cut into segments should not matter. Failures come in two kinds, which the tests keep
// apart: an open that is refused, and an error or cut met while reading.
FrameBytes Range() {
    return BuildRangeCommand(kLowFrequencySidescan, "200");
}
FrameBytes Request() {
    return BuildStatusRequest();
}
// A frame of 80 bytes, 16 of header and 64 of payload. The payload counts from 0 to 63, so a byte
// lost, doubled or moved changes the result. The stream offsets in the cases further down rely on
// the length of 80.
FrameBytes Report() {
    FrameBytes frame = Bytes("01 16 0B 00 29 00 00 00 00 00 00 00 40 00 00 00");
    for (int i = 0; i < 64; ++i) frame.push_back(static_cast<std::uint8_t>(i));
    return frame;
}
// The bytes from `from` up to but not including `to`. `to` may lie beyond the end and is cut back;
// `from` is not checked and must not exceed the frame's size.
FrameBytes Part(const FrameBytes& frame, std::size_t from, std::size_t to) {
    return FrameBytes(frame.begin() + static_cast<std::ptrdiff_t>(from),
                      frame.begin() + static_cast<std::ptrdiff_t>(std::min(to, frame.size())));
}
FrameBytes Join(std::initializer_list<FrameBytes> parts) {
    FrameBytes all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Gives each test a path for its capture file. The process id in the name keeps test processes
// that run at the same time from overwriting each other's file; the tests within one process use
// the name one after another.
class CaptureFile : public ::testing::Test {
  protected:
    void SetUp() override {
        path_ = (std::filesystem::temp_directory_path() /
                 ("capture-reader-" + std::to_string(::getpid()) + ".cap"))
                    .string();
    }
    // Runs after a failed ASSERT as well, so the file does not stay behind.
    void TearDown() override { std::remove(path_.c_str()); }

    // Writes the capture, opens it and reads it to the end. A failed open is recorded with its
    // message and gives an empty result, so the caller's checks fail instead of a null reader
    // being used. The port names the topside program's side, from which the direction of a chunk
    // follows.
    ReadBack Read(CaptureBuilder& capture, std::uint16_t port = 1700) {
        capture.WriteFile(path_);
        std::string error;
        auto reader = CaptureReader::Open(path_, port, error);
        EXPECT_TRUE(reader) << error;
        return reader ? ReadAll(*reader) : ReadBack{};
    }

    std::string path_;
};

// Every format and link type: a status request and a range command to the
// topside program, a report back, each with its time.
TEST_F(CaptureFile, ReadsEveryFormatAndLinkType) {
    const std::pair<const char*, CaptureFormat> formats[] = {
        {"pcap", CaptureFormat::Pcap},
        {"big-endian pcap", CaptureFormat::PcapBigEndian},
        {"nanosecond pcap", CaptureFormat::PcapNanoseconds},
        {"pcapng", CaptureFormat::Pcapng}};
    const std::pair<const char*, std::uint16_t> links[] = {
        {"Ethernet", pcapng::kLinkEthernet},
        {"Linux cooked", pcapng::kLinkLinuxCooked},
        {"Linux cooked v2", pcapng::kLinkLinuxCooked2},
        {"raw IPv4", pcapng::kLinkRaw},
        {"IPv4", pcapng::kLinkIpv4}};
    for (const auto& [formatName, format] : formats) {
        for (const auto& [linkName, link] : links) {
            // The body runs 20 times, so a failure has to name its format and link type.
            SCOPED_TRACE(std::string(formatName) + ", " + linkName);
            CaptureBuilder capture(format, link);
            TcpSession session(capture, 40001);
            session.Open(1'700'000'000'000'000);
            // Microseconds since 1970. The odd last digits show that no format loses precision:
            // the 1 has to come back from files that count in microseconds and from those that
            // count in nanoseconds.
            session.Send(true, Request(), 1'700'000'000'000'001);
            session.Send(false, Report(), 1'700'000'000'250'002);
            session.Send(true, Range(), 1'700'000'002'200'003);
            session.Close(1'700'000'003'000'000);
            const ReadBack back = Read(capture);
            EXPECT_EQ(back.error, "");
            // Three chunks and the end of the conversation. What Open and Close add to the capture
            // carries no data and gives no chunk.
            ASSERT_EQ(back.items.size(), 4u);
            const auto& first = std::get<record::StreamChunk>(back.items[0]);
            EXPECT_EQ(first.bytes, Request());
            EXPECT_EQ(first.timeUs, 1'700'000'000'000'001);
            EXPECT_EQ(first.direction, Direction::ToTopside);
            const auto& second = std::get<record::StreamChunk>(back.items[1]);
            EXPECT_EQ(second.bytes, Report());
            EXPECT_EQ(second.timeUs, 1'700'000'000'250'002);
            EXPECT_EQ(second.direction, Direction::FromTopside);
            EXPECT_EQ(std::get<record::StreamChunk>(back.items[2]).bytes, Range());
            EXPECT_EQ(back.Ends(), std::vector<std::uint32_t>{0});
        }
    }
}

// One way for a stream to appear in a capture, and what the reader has to make of it.
struct StreamCase {
    const char* name;
    // Adds the segments to a session that is already open. SendAt takes the direction, true being
    // to the topside program, then the offset in that direction's stream, the bytes and the time;
    // flags, the urgent pointer and a captured length may follow.
    std::function<void(TcpSession&)> segments;
    FrameBytes toTopside;
    FrameBytes fromTopside;
    // The exact texts, in order. Each has to begin with its count of missing bytes, because the
    // loop below reads the number from there.
    std::vector<std::string> notes;
};

TEST_F(CaptureFile, PutsEachDirectionTogetherAsTheSocketReadsIt) {
    const FrameBytes report = Report();
    const FrameBytes range = Range();
    const FrameBytes request = Request();
    // Longer than a report, to give the case with the many held segments enough single bytes.
    FrameBytes many(400);
    for (std::size_t i = 0; i < many.size(); ++i) many[i] = static_cast<std::uint8_t>(i);
    const StreamCase cases[] = {
        {"a frame split across three segments",
         [&](TcpSession& s) {
             s.SendAt(false, 0, Part(report, 0, 7), 10);
             s.SendAt(false, 7, Part(report, 7, 16), 11);
             s.SendAt(false, 16, Part(report, 16, 80), 12);
         },
         {},
         report,
         {}},
        {"two frames coalesced in one segment",
         [&](TcpSession& s) {
             s.SendAt(true, 0, Join({request, range}), 10);
         },
         Join({request, range}),
         {},
         {}},
        {"a retransmission, whole and overlapping",
         [&](TcpSession& s) {
             // Bytes 0 to 39 come twice, 20 to 59 bring only 40 to 59 as new, and 60 to 79 come
             // twice again. The stream must still hold each of the 80 bytes once.
             s.SendAt(false, 0, Part(report, 0, 40), 10);
             s.SendAt(false, 0, Part(report, 0, 40), 11);
             s.SendAt(false, 20, Part(report, 20, 60), 12);
             s.SendAt(false, 60, Part(report, 60, 80), 13);
             s.SendAt(false, 60, Part(report, 60, 80), 14);
         },
         {},
         report,
         {}},
        {"segments out of order",
         [&](TcpSession& s) {
             // The last part comes first. Both later parts have to be held until bytes 0 to 15
             // arrive, and then follow in stream order without a note, since nothing is missing in
             // the end.
             s.SendAt(false, 40, Part(report, 40, 80), 10);
             s.SendAt(false, 16, Part(report, 16, 40), 11);
             s.SendAt(false, 0, Part(report, 0, 16), 12);
         },
         {},
         report,
         {}},
        {"an urgent byte before a report, taken out",
         [&](TcpSession& s) {
             // The urgent pointer 1 points just behind the urgent byte, so the byte taken out is
             // the 55 at offset 0. It still uses up a place in the stream, which is why the
             // report's byte 30 is sent at offset 31. Taking it out must not look like a gap.
             s.SendAt(false, 0, Join({Bytes("55"), Part(report, 0, 30)}), 10, kUrg, 1);
             s.SendAt(false, 31, Part(report, 30, 80), 11);
         },
         {},
         report,
         {}},
        {"an urgent byte in the middle of a segment",
         [&](TcpSession& s) {
             // The 55 stands at index request.size(), and the pointer is one more than that. The
             // data on both sides of it has to join up.
             s.SendAt(true, 0, Join({request, Bytes("55"), range}), 10, kUrg,
                      static_cast<std::uint16_t>(request.size() + 1));
         },
         Join({request, range}),
         {},
         {}},
        {"a segment the capture lost",
         [&](TcpSession& s) {
             // Bytes 30 to 39 are never sent. Nothing comes after the second segment that could
             // fill the gap, so it has to be let go when the capture ends, with the note and
             // without the bytes.
             s.SendAt(false, 0, Part(report, 0, 30), 10);
             s.SendAt(false, 40, Part(report, 40, 80), 11);
         },
         {},
         Join({Part(report, 0, 30), Part(report, 40, 80)}),
         {"10 bytes from the topside program missing from the capture (conversation 0)"}},
        {"more segments held beyond a gap than the bound: the gap is given up",
         [&](TcpSession& s) {
             // Bytes 10 to 19 are left out, and the 380 bytes after them come as one segment each.
             // If the bound is ever raised, `many` has to grow with it, or this case no longer
             // reaches the bound.
             s.SendAt(false, 0, Part(many, 0, 10), 10);
             for (std::uint32_t at = 20; at < many.size(); ++at) {
                 s.SendAt(false, at, Part(many, at, at + 1), 11);
             }
         },
         {},
         Join({Part(many, 0, 10), Part(many, 20, many.size())}),
         {"10 bytes from the topside program missing from the capture (conversation 0)"}},
        {"a segment cut to the capture's snap length",
         [&](TcpSession& s) {
             // The captured length covers 14 bytes of Ethernet header, 40 of IPv4 and TCP headers
             // and 50 of payload. The packet's own length still tells that 80 were sent, so 30 are
             // known to be missing.
             s.SendAt(false, 0, report, 10, 0, 0, 14 + 40 + 50);
             s.SendAt(true, 0, request, 11);
             // Offset 80 follows the full report and not the 50 bytes captured, so the gap is the
             // 30 bytes between them.
             s.SendAt(false, 80, report, 12);
         },
         request,
         Join({Part(report, 0, 50), report}),
         {"30 bytes from the topside program missing from the capture (conversation 0)"}},
    };
    for (const StreamCase& c : cases) {
        SCOPED_TRACE(c.name);
        CaptureBuilder capture(CaptureFormat::Pcap, pcapng::kLinkEthernet);
        TcpSession session(capture, 40002);
        // The session is never closed, so whatever the reader still holds has to come out at the
        // end of the file.
        session.Open(1);
        c.segments(session);
        const ReadBack back = Read(capture);
        EXPECT_EQ(back.error, "");
        EXPECT_EQ(back.Stream(Direction::ToTopside), c.toTopside);
        EXPECT_EQ(back.Stream(Direction::FromTopside), c.fromTopside);
        EXPECT_EQ(back.Notes(), c.notes);
        // The chunk after a gap says how many bytes are missing before it.
        std::uint64_t missing = 0;
        for (const auto& item : back.items) {
            if (const auto* chunk = std::get_if<record::StreamChunk>(&item)) {
                missing += chunk->missingBefore;
            }
        }
        std::uint64_t noted = 0;
        // std::stoull reads the digits at the start of the note and ignores the rest: "10 bytes
        // from ..." gives 10. It throws if a note does not begin with a number.
        for (const std::string& note : c.notes) noted += std::stoull(note);
        EXPECT_EQ(missing, noted);
    }
}

// Conversations are numbered as they appear, the port is the caller's, and
// traffic on other ports is passed over.
TEST_F(CaptureFile, NumbersConversationsOnTheGivenPort) {
    CaptureBuilder capture(CaptureFormat::Pcapng, pcapng::kLinkLinuxCooked);
    TcpSession first(capture, 40003, 1800);
    // On the usual port 1700, which is not the one asked for here. It opens between the other two,
    // so if it were counted, `second` would be conversation 2 and not 1.
    TcpSession other(capture, 40004, 1700);
    TcpSession second(capture, 40005, 1800);
    first.Open(1);
    other.Open(2);
    first.Send(true, Request(), 3);
    other.Send(true, Range(), 4);
    second.Open(5);
    second.Send(false, Report(), 6);
    // `first` is closed and `second` is not: conversation 0 ends by its closing, conversation 1
    // only because the capture is over.
    first.Close(7);
    second.Send(true, Range(), 8);
    const ReadBack back = Read(capture, 1800);
    EXPECT_EQ(back.Stream(Direction::ToTopside, 0), Request());
    EXPECT_EQ(back.Stream(Direction::FromTopside, 1), Report());
    EXPECT_EQ(back.Stream(Direction::ToTopside, 1), Range());
    EXPECT_EQ(back.Ends(), (std::vector<std::uint32_t>{0, 1}));
    // Three chunks and two ends; nothing of `other` may appear among them, not even a note.
    EXPECT_EQ(back.items.size(), 5u);
}

// A conversation is held only while it is open: it ends (and a reader is told)
// at once on FIN from both ends or RST, and past 1024 open at once the least
// recently heard one is ended with a note, however many the capture holds.
TEST_F(CaptureFile, HoldsAConversationOnlyWhileItIsOpen) {
    struct Case {
        const char* name;
        int conversations;
        std::function<void(TcpSession&, int)> after;  // what follows the request
        // The conversations, in order, that have to come first among the ends. The remaining ones
        // follow once the file has been read.
        std::vector<std::uint32_t> endedBeforeFinish;
        std::size_t notes;
    };
    const Case cases[] = {
        {"FIN from both ends", 3, [](TcpSession& s, int i) { s.Close(100 + i); }, {0, 1, 2}, 0},
        {"RST", 2, [](TcpSession& s, int i) { s.SendAt(false, 0, {}, 100 + i, kRst); }, {0, 1}, 0},
        {"FIN from one end only",
         2,
         [](TcpSession& s, int i) { s.SendAt(true, 116, {}, 100 + i, kFin); },
         {},
         0},
        {"1026 never closed", 1026, [](TcpSession&, int) {}, {0, 1}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CaptureBuilder capture(CaptureFormat::Pcap, pcapng::kLinkRaw);
        for (int i = 0; i < c.conversations; ++i) {
            // The client port tells the conversations apart; they run from 20000 to 21025 at most.
            // The session object may go at the end of each round because its packets are already
            // in the capture.
            TcpSession session(capture, static_cast<std::uint16_t>(20000 + i));
            session.Send(true, Request(), 10 + i);
            c.after(session, i);
        }
        const ReadBack back = Read(capture);
        const std::vector<std::uint32_t> ended = back.Ends();
        // Those ended before the capture's end come first, in the order they ended.
        ASSERT_GE(ended.size(), c.endedBeforeFinish.size());
        // The check above has made sure that there are enough ends for this range to lie within
        // the vector.
        EXPECT_EQ(std::vector<std::uint32_t>(
                      ended.begin(),
                      ended.begin() + static_cast<std::ptrdiff_t>(c.endedBeforeFinish.size())),
                  c.endedBeforeFinish);
        // Each conversation ends exactly once, whether early or at the end of the capture.
        EXPECT_EQ(ended.size(), static_cast<std::size_t>(c.conversations));
        ASSERT_EQ(back.Notes().size(), c.notes);
        if (c.notes > 0) {
            EXPECT_EQ(back.Notes()[0],
                      "conversation 0 ended unfinished: more than 1024 conversations open at once");
        }
    }
}

// A capture that ends inside a block (a capture killed while writing) ends the
// read without an error after the last whole packet, and says where it was cut.
TEST_F(CaptureFile, ACutLastBlockEndsTheReadCleanly) {
    for (const CaptureFormat format : {CaptureFormat::Pcap, CaptureFormat::Pcapng}) {
        CaptureBuilder capture(format, pcapng::kLinkEthernet);
        TcpSession session(capture, 40006);
        session.Open(1);
        session.Send(true, Request(), 2);
        // Take hands over what was added since the last call, so the size here is the offset at
        // which the next packet's block will begin.
        std::string bytes = capture.Take();
        const std::uint64_t lastBlockAt = bytes.size();
        session.Send(true, Range(), 3);
        bytes += capture.Take();
        // Less than the last block holds, so the cut falls inside it and the request before it
        // stays whole.
        bytes.resize(bytes.size() - 10);
        {
            // Written by hand, because the builder's WriteFile has no way to leave the end off.
            std::FILE* file = std::fopen(path_.c_str(), "wb");
            ASSERT_TRUE(file);
            std::fwrite(bytes.data(), 1, bytes.size(), file);
            std::fclose(file);
        }
        std::string error;
        auto reader = CaptureReader::Open(path_, 1700, error);
        ASSERT_TRUE(reader) << error;
        const ReadBack back = ReadAll(*reader);
        EXPECT_EQ(back.error, "");
        EXPECT_EQ(back.Stream(Direction::ToTopside), Request());
        EXPECT_EQ(reader->CutAt(), lastBlockAt);
        // The caller passes the number of frames it has read, and the text repeats it. Only the
        // request counts; the range command lies in the cut block.
        EXPECT_EQ(reader->EndsEarly(1), "the file ends inside a block at byte " +
                                            std::to_string(lastBlockAt) +
                                            "; 1 frame read before it");
        // A session walked from it says the same, after what the file held.
        std::string cut;
        record::SessionVisitor visit;
        visit.cut = [&cut](const std::string& why) { cut = why; };
        // An empty string means no error. The cut arrives through the visitor instead, and the
        // walker has to count the one frame itself to give the same text as above.
        EXPECT_EQ(record::WalkSession(path_, 1700, visit), "");
        EXPECT_EQ(cut, reader->EndsEarly(1));
    }
}

// A block whose length says 16 MB in a file that ends after its first bytes (a
// capture killed as it began a large packet) is a cut block too.
TEST_F(CaptureFile, ABlockLongerThanTheFileIsACutBlock) {
    // No session is added, so these are only the blocks that open a pcapng file.
    std::string bytes = CaptureBuilder(CaptureFormat::Pcapng, pcapng::kLinkEthernet).Take();
    const std::uint64_t blockAt = bytes.size();
    // A block type of 6 and a little-endian length of 0x01000000, 16,777,216 bytes, of which 28
    // are there. The length is a multiple of four, so the block counts as cut and not as damaged.
    // The explicit 8 is needed because the literal contains zero bytes.
    bytes += std::string("\x06\x00\x00\x00\x00\x00\x00\x01", 8) + std::string(20, '\0');
    {
        std::FILE* file = std::fopen(path_.c_str(), "wb");
        ASSERT_TRUE(file);
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
    }
    std::string error;
    auto reader = CaptureReader::Open(path_, 1700, error);
    ASSERT_TRUE(reader) << error;
    const ReadBack back = ReadAll(*reader);
    EXPECT_EQ(back.error, "");
    EXPECT_TRUE(back.items.empty());
    EXPECT_EQ(reader->CutAt(), blockAt);
}

// Covers both places where a bad input can show: input that is no readable capture is refused by
// Open, while a bad block behind a good start is met only during the read.
TEST_F(CaptureFile, RefusesWhatIsNoCaptureAndNamesADamagedBlock) {
    struct Case {
        const char* name;
        std::string bytes;
        const char* openError;  // nullptr: opens, then fails with readError
        const char* readError;
    };
    CaptureBuilder good(CaptureFormat::Pcapng, pcapng::kLinkEthernet);
    std::string damaged = good.Take();
    // Has to be worked out before the block is appended, while the size is still the offset at
    // which it begins. The string must also outlive the table below, which keeps a pointer into
    // it.
    const std::string damagedError =
        "damaged block (length 13) at offset " + std::to_string(damaged.size());
    // The length 0x0d is 13. With 16 bytes in place the block does not run past the end of the
    // file, so it cannot pass for a cut one.
    damaged += std::string("\x06\x00\x00\x00\x0d\x00\x00\x00", 8) + std::string(8, '\0');
    CaptureBuilder token(CaptureFormat::Pcap, 105);  // 802.11: not read
    const Case cases[] = {
        {"hex text", "1601-0b-00-0078\n", "not a pcap or pcapng capture", nullptr},
        {"empty", "", "empty input, not a capture", nullptr},
        {"an unread link type", token.Take(), "link type 105 not read", nullptr},
        {"a block length not a multiple of four", damaged, nullptr, damagedError.c_str()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::FILE* file = std::fopen(path_.c_str(), "wb");
            ASSERT_TRUE(file);
            std::fwrite(c.bytes.data(), 1, c.bytes.size(), file);
            std::fclose(file);
        }
        std::string error;
        auto reader = CaptureReader::Open(path_, 1700, error);
        if (c.openError) {
            EXPECT_FALSE(reader);
            // The reason is given through `error` as an exact text, and there is no reader to go
            // on with.
            EXPECT_EQ(error, c.openError);
            continue;
        }
        ASSERT_TRUE(reader) << error;
        EXPECT_EQ(ReadAll(*reader).error, c.readError);
    }
}

// Four bytes decide. Fewer are not enough, even if they match so far, and further bytes are
// ignored. A sonar frame on its own must not be taken for a capture.
TEST(CaptureMagic, TellsCapturesFromOtherInput) {
    const std::pair<const char*, bool> cases[] = {
        {"D4 C3 B2 A1 02 00", true}, {"A1 B2 C3 D4", true},  {"4D 3C B2 A1", true},
        {"A1 B2 3C 4D", true},       {"0A 0D 0D 0A", true},  {"01 16 0B 00", false},
        {"D4 C3 B2", false},         {"31 36 30 31", false},
    };
    for (const auto& [hex, capture] : cases) {
        EXPECT_EQ(CaptureReader::LooksLikeCapture(Bytes(hex)), capture) << hex;
    }
}

// Standard input is read as a file is, after the bytes already taken to tell
// what it is.
TEST(CaptureFromFd, ReadsAPipeAfterTheSniffedBytes) {
    CaptureBuilder capture(CaptureFormat::Pcapng, pcapng::kLinkEthernet);
    TcpSession session(capture, 40007);
    session.Open(1);
    session.Send(true, Request(), 2);
    const std::string bytes = capture.Take();
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    // The first four bytes are held back and go to FromFd as the ones already read. Everything is
    // written before anyone reads, which works only while the capture fits into the pipe's buffer.
    // The write end is then closed, because the reader would otherwise wait for more and never see
    // the end.
    ASSERT_EQ(::write(pipeEnds[1], bytes.data() + 4, bytes.size() - 4),
              static_cast<ssize_t>(bytes.size() - 4));
    ::close(pipeEnds[1]);
    const auto* start = reinterpret_cast<const std::uint8_t*>(bytes.data());
    std::string error;
    auto reader = CaptureReader::FromFd(pipeEnds[0], "(standard input)", 1700,
                                        std::span<const std::uint8_t>(start, 4), error);
    ASSERT_TRUE(reader) << error;
    // The request comes out whole only if the four bytes are put in front of the pipe's data:
    // without them the file's opening block could not be recognised.
    EXPECT_EQ(ReadAll(*reader).Stream(Direction::ToTopside), Request());
    ::close(pipeEnds[0]);
}

}  // namespace
}  // namespace tidewell::test
