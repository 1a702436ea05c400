// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/capture_cases.h"

#include <limits>

#include "protocol/command_builders.h"
#include "record/pcapng_blocks.h"
#include "support/capture_builder.h"

namespace tidewell::test {

namespace {

namespace pcapng = record::pcapng;

// 2025-12-16 00:00:00 UTC.
constexpr std::int64_t kStartUs = 1'765'843'200'000'000;
constexpr std::int64_t kPollUs = 2'200'000;
// Divided into whole seconds below, this leaves 775807 us over. That is all the room packet times
// have when the interface offset is at its limit.
constexpr std::int64_t kMaxTime = std::numeric_limits<std::int64_t>::max();
// The largest interface time offset whose microseconds still fit.
constexpr std::int64_t kLargestOffsetSeconds = kMaxTime / 1'000'000;

// A 16-byte header, whose byte 12 is 0x40, and then 64 bytes counting up from `first`: 80 in all.
// Other cases use that length as a stream offset.
FrameBytes Report(std::uint8_t first) {
    FrameBytes frame = {0x01, 0x16, 0x0B, 0, 0x29, 0, 0, 0, 0, 0, 0, 0, 0x40, 0, 0, 0};
    for (std::uint8_t i = 0; i < 64; ++i) frame.push_back(static_cast<std::uint8_t>(first + i));
    return frame;
}

// Polls, each answered, of one conversation that opens and (when `close`)
// closes; `gapUs` between polls.
void Session(CaptureBuilder& capture, std::int64_t startUs, int polls = 2,
             std::uint16_t serverPort = 1700, std::int64_t gapUs = kPollUs, bool close = true) {
    TcpSession tcp(capture, 41000, serverPort);
    tcp.Open(startUs);
    for (int poll = 0; poll < polls; ++poll) {
        // Each reply follows its request by 10 ms. With the default gap, two polls put requests at
        // 100 us and 2200100 us after the start, and the close at 4400000 us.
        const std::int64_t at = startUs + 100 + poll * gapUs;
        tcp.Send(true, BuildStatusRequest(), at);
        tcp.Send(false, Report(static_cast<std::uint8_t>(poll)), at + 10'000);
    }
    if (close) tcp.Close(startUs + polls * gapUs);
}

// For pcapng the start is a raw count in the interface's units, not always microseconds since
// 1970, so callers can pass 0 or a negative number to reach the edges of the range.
std::string SessionFile(CaptureFormat format, const pcapng::InterfaceTimes& times,
                        std::int64_t startUs, std::int64_t gapUs = kPollUs) {
    CaptureBuilder capture(format, pcapng::kLinkEthernet, times);
    Session(capture, startUs, 2, 1700, gapUs);
    return capture.Take();
}

// Where the first packet block of a pcapng file of one interface starts.
std::size_t FirstPacketAt(const pcapng::InterfaceTimes& times) {
    // A builder with no packets holds just the header blocks, so its size is the offset of the
    // first packet.
    return CaptureBuilder(CaptureFormat::Pcapng, pcapng::kLinkEthernet, times).Take().size();
}

// The application name must match the one CaptureBuilder writes, as its length is part of the
// block's size and so of the offset in the expected message.
std::size_t InterfaceAt() {
    std::string header;
    pcapng::AppendSectionHeader(header, "tidewell tests");
    return header.size();
}

CaptureCase ManyConversations() {
    constexpr int kConversations = 100'000;
    CaptureBuilder capture(CaptureFormat::Pcap, pcapng::kLinkRaw);
    TcpPacket packet;
    // 0x01 is how a report starts. Each conversation thus ends with a frame begun and not
    // finished, which gives one failure apiece and no frame decoded.
    packet.payload = {0x01};
    for (int i = 0; i < kConversations; ++i) {
        // A new client address makes each packet a conversation of its own, though the ports stay
        // the same.
        packet.clientAddress = 0x0A000000u + static_cast<std::uint32_t>(i);
        packet.timeUs = kStartUs + i;
        capture.Add(packet);
    }
    return {"many_conversations",
            capture.Take(),
            1,
            std::to_string(kConversations) + " failures, 0 frames decoded",
            16 * 1024,
            true,
            "no frame from the topside program on port 1700"};
}

// The offset alone is out of range, so the interface is refused before any packet is read, and
// both expected messages are the same refusal. The packet times can therefore be plain counts from
// 0.
CaptureCase TimeOffset(const char* name, std::int64_t seconds) {
    const std::string refusal = "time offset of " + std::to_string(seconds) +
                                " s out of range in an interface at offset " +
                                std::to_string(InterfaceAt());
    return {name,   SessionFile(CaptureFormat::Pcapng, {.offsetSeconds = seconds}, 0),
            2,      refusal,
            0,      true,
            refusal};
}

// Cut inside the record or block of the second report: what came before it stays.
CaptureCase Cut(const char* name, CaptureFormat format, bool claimsMore) {
    CaptureBuilder capture(format, pcapng::kLinkEthernet);
    TcpSession tcp(capture, 41000);
    tcp.Open(kStartUs);
    tcp.Send(true, BuildStatusRequest(), kStartUs + 100);
    tcp.Send(false, Report(0), kStartUs + 10'000);
    // Empties the builder but not the session, which keeps its sequence numbers. What is sent next
    // comes out as a record that continues this conversation.
    std::string bytes = capture.Take();
    const std::size_t cutAt = bytes.size();
    // The length 8 is given outright because the literal holds zero bytes, which would otherwise
    // end the string early. Its last four bytes are little-endian for 0x01000000, or 16777216.
    if (claimsMore) {
        // A block that says 16 MB, in a file that ends 20 bytes on.
        bytes += std::string("\x06\x00\x00\x00\x00\x00\x00\x01", 8) + std::string(20, '\0');
    } else {
        tcp.Send(false, Report(1), kStartUs + kPollUs);
        bytes += capture.Take();
        // The record is 16 + 14 + 40 + 80 = 150 bytes long, so its header and most of its data
        // remain and the file ends within the report.
        bytes.resize(bytes.size() - 10);
    }
    // Both messages name the start of the broken record, not the end of the file. One counts the
    // request and the report before it as 2 frames, the other the report alone.
    const std::string where = "the file ends inside a block at byte " + std::to_string(cutAt);
    return {name,
            bytes,
            1,
            where + "; 2 frames read before it",
            0,
            false,
            where + "; 1 frame read before it"};
}

}  // namespace

std::string PlayableCapture() {
    return SessionFile(CaptureFormat::Pcap, {}, kStartUs);
}

std::vector<CaptureCase> CaptureCases() {
    std::vector<CaptureCase> cases;
    cases.push_back(ManyConversations());

    // Interface time offsets at the limits, and times that do not fit.
    cases.push_back(TimeOffset("time_offset_max", kMaxTime));
    cases.push_back(TimeOffset("time_offset_min", std::numeric_limits<std::int64_t>::min()));
    // One second more than the limit no longer fits in 64 bits once turned into microseconds.
    cases.push_back(TimeOffset("time_offset_one_past_the_limit", kLargestOffsetSeconds + 1));
    // The gap of 300000 us puts the last packet, the close, at 600000 us, inside the 775807 us
    // left above the offset. The default gap would run past the range.
    cases.push_back(
        {"time_offset_at_the_limit",
         SessionFile(CaptureFormat::Pcapng, {.offsetSeconds = kLargestOffsetSeconds}, 0, 300'000),
         0, "", 0, false, "run out after 2"});
    {
        // At the limit, then a packet whose time passes it: the frames before stay.
        const pcapng::InterfaceTimes times{.offsetSeconds = kLargestOffsetSeconds};
        CaptureBuilder capture(CaptureFormat::Pcapng, pcapng::kLinkEthernet, times);
        // Left open, so the file so far ends with the second reply and the next packet comes from
        // the other conversation.
        Session(capture, 0, 2, 1700, 300'000, false);
        std::string bytes = capture.Take();
        const std::size_t at = bytes.size();
        TcpSession late(capture, 41001);
        // 775807 + 1: added to the interface offset, this is the first microsecond that does not
        // fit. The SYN, the first packet of the three, is the one refused, and it starts at `at`.
        late.Open(kMaxTime % 1'000'000 + 1);
        bytes += capture.Take();
        const std::string refusal = "packet time out of range at offset " + std::to_string(at);
        cases.push_back({"time_past_the_limit", bytes, 2, refusal, 0, false,
                         "run out after 2; the record could be read no further: " + refusal});
    }
    // A time before 1970 written as an unsigned count: it wraps past the range.
    cases.push_back({"wrapped_time", SessionFile(CaptureFormat::Pcapng, {}, -1'000), 2,
                     "packet time out of range at offset " + std::to_string(FirstPacketAt({})), 0,
                     true,
                     "packet time out of range at offset " + std::to_string(FirstPacketAt({}))});
    // Nanoseconds near 2^64 (the year 2554) fit once scaled.
    cases.push_back({"far_nanoseconds",
                     SessionFile(CaptureFormat::Pcapng, {.resolution = 9}, -1'000'000'000'000), 0,
                     "", 0, false, "run out after 2"});
    {
        // A frame 10^16 us (317 years) after the first.
        CaptureBuilder capture(CaptureFormat::Pcapng, pcapng::kLinkEthernet);
        TcpSession tcp(capture, 41000);
        tcp.Open(kStartUs);
        tcp.Send(true, BuildStatusRequest(), kStartUs + 100);
        tcp.Send(false, Report(0), kStartUs + 10'000);
        // A clock frame from the topside program, not a report, so the replay is expected to run
        // out after 1.
        tcp.Send(false, BuildTimeCommand(0), kStartUs + 10'000'000'000'000'000);
        cases.push_back({"far_frame", capture.Take(), 0, "", 0, false, "run out after 1"});
    }

    {
        // Interfaces without end: refused before they cost more than a bound.
        std::string bytes = CaptureBuilder(CaptureFormat::Pcapng, pcapng::kLinkEthernet).Take();
        std::size_t at = 0;
        // The builder has already written one interface, so after 65535 rounds the section holds
        // the permitted 65536. The last round adds the one too many, and `at` is left at its
        // offset.
        for (int i = 1; i <= 65536; ++i) {
            at = bytes.size();
            pcapng::AppendInterface(bytes, pcapng::kLinkEthernet);
        }
        const std::string refusal =
            "more than 65536 interfaces in a section at offset " + std::to_string(at);
        cases.push_back({"too_many_interfaces", bytes, 2, refusal, 0, true, refusal});
    }
    cases.push_back(Cut("cut_record", CaptureFormat::Pcap, false));
    cases.push_back(Cut("cut_block", CaptureFormat::Pcapng, true));

    // Captures that hold nothing to read on port 1700, and say why.
    {
        CaptureBuilder capture(CaptureFormat::Pcap, pcapng::kLinkEthernet);
        TcpSession tcp(capture, 41000);
        tcp.Open(kStartUs);
        for (int poll = 0; poll < 2; ++poll) {
            const std::int64_t at = kStartUs + 100 + poll * kPollUs;
            const FrameBytes request = BuildStatusRequest();
            // Offsets are given by hand because Send takes no snap length. They advance by the
            // full length, as the sender's would, though less is stored.
            tcp.SendAt(true, static_cast<std::uint32_t>(poll * request.size()), request, at, 0, 0,
                       60);
            // Ethernet, IPv4 and TCP headers take 54 bytes, so 6 of the report's 80 are kept.
            // Handshake packets are 54 bytes long and stay whole, which is why the message speaks
            // of packets with data.
            tcp.SendAt(false, static_cast<std::uint32_t>(poll * 80), Report(0), at + 10'000, 0, 0,
                       60);
        }
        const std::string why =
            "every packet with data on port 1700 is cut short by the capture's snap length (at "
            "most 60 bytes kept)";
        cases.push_back({"snap_length_60", capture.Take(), 1, why, 0, true, why});
    }
    {
        CaptureBuilder capture(CaptureFormat::Pcap, pcapng::kLinkEthernet);
        FrameBytes frame(12, 0);
        frame.push_back(0x86);
        frame.push_back(0xDD);
        frame.push_back(0x60);
        // 14 bytes of Ethernet, 40 of IPv6 and 20 of TCP, zero but for the type 86 DD and the
        // version in 0x60. It goes in through AddRaw because LinkFrame writes IPv4 headers.
        frame.resize(14 + 40 + 20, 0);
        for (int i = 0; i < 3; ++i) capture.AddRaw(frame, kStartUs + i);
        const std::string why = "IPv6 packets only (IPv6 is not read)";
        cases.push_back({"ipv6_only", capture.Take(), 1, why, 0, true, why});
    }
    {
        CaptureBuilder capture(CaptureFormat::Pcap, pcapng::kLinkEthernet);
        // A complete conversation with both polls answered; the port is the one thing that keeps
        // it from being read.
        Session(capture, kStartUs, 2, 1800);
        const std::string why = "no TCP conversation on port 1700; ports seen: 1800";
        cases.push_back({"other_port", capture.Take(), 1, why, 0, true, why});
    }
    return cases;
}

}  // namespace tidewell::test
