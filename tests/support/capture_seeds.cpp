// SPDX-License-Identifier: GPL-3.0-or-later
// Writes the capture reader's fuzzing seeds into a folder, made by the same
// writers as the tests' captures: a pcap and a pcapng of one conversation (a
// frame split with an urgent byte, a retransmission, segments out of order), a
// console's record, and the small files of the table of captures that must not
// hurt a reader (interface time options, far and wrapped times, cut blocks,
// IPv6, other ports). fuzz/make_corpus.py runs it.
#include <cstdio>
#include <fstream>
#include <string>

#include "protocol/command_builders.h"
#include "record/pcapng_blocks.h"
#include "support/capture_builder.h"
#include "support/capture_cases.h"

namespace {

using namespace tidewell;
namespace pcapng = record::pcapng;

// libFuzzer reads no more of a seed than this (scripts/fuzz.sh's -max_len).
constexpr std::size_t kLongestSeed = 4096;
constexpr std::int64_t kStartUs = 1'765'843'200'000'000;

FrameBytes Report() {
    FrameBytes frame = {0x01, 0x16, 0x0B, 0, 0x29, 0, 0, 0, 0, 0, 0, 0, 0x40, 0, 0, 0};
    frame.resize(80, 0);
    return frame;
}

std::string Conversation(test::CaptureFormat format, std::uint16_t linkType) {
    test::CaptureBuilder capture(format, linkType);
    test::TcpSession tcp(capture, 40000);
    const FrameBytes request = BuildStatusRequest();
    const FrameBytes report = Report();
    const std::span<const std::uint8_t> up(request);
    const std::span<const std::uint8_t> down(report);
    tcp.Open(kStartUs);
    tcp.SendAt(true, 0, up.first(20), kStartUs + 1);
    tcp.SendAt(true, 20, up.subspan(20), kStartUs + 2);
    tcp.SendAt(true, 0, up.first(20), kStartUs + 3);  // retransmitted
    tcp.SendAt(false, 40, down.subspan(39), kStartUs + 4);
    // An urgent byte before the report's start, which the socket takes out of band.
    FrameBytes urgent = {0x55};
    urgent.insert(urgent.end(), down.begin(), down.begin() + 39);
    tcp.SendAt(false, 0, urgent, kStartUs + 5, test::kUrg, 1);
    tcp.Close(kStartUs + 6);
    return capture.Take();
}

std::string Record() {
    std::string out;
    pcapng::AppendSectionHeader(out, "tidewell");
    pcapng::AppendInterface(out, pcapng::kLinkUpperPdu);
    const auto add = [&](std::int64_t timeUs, const std::string& pdu, std::string_view comment) {
        pcapng::AppendEnhancedPacket(
            out, 0, timeUs,
            std::span(reinterpret_cast<const std::uint8_t*>(pdu.data()), pdu.size()),
            static_cast<std::uint32_t>(pdu.size()), {.comment = comment});
    };
    add(kStartUs, pcapng::ExportedPdu(std::nullopt, {}), "connected to 127.0.0.1:1700");
    add(kStartUs + 1, pcapng::ExportedPdu(record::Direction::ToTopside, BuildStatusRequest()), "");
    add(kStartUs + 2, pcapng::ExportedPdu(record::Direction::FromTopside, Report()), "");
    return out;
}

bool Write(const std::string& path, const std::string& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << bytes;
    return static_cast<bool>(file.flush());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: capture_seeds FOLDER\n");
        return 2;
    }
    const std::string folder = argv[1];
    bool written = Write(folder + "/pcap_ethernet",
                         Conversation(test::CaptureFormat::Pcap, pcapng::kLinkEthernet)) &&
                   Write(folder + "/pcapng_cooked",
                         Conversation(test::CaptureFormat::Pcapng, pcapng::kLinkLinuxCooked)) &&
                   Write(folder + "/record", Record());
    for (const test::CaptureCase& c : test::CaptureCases()) {
        if (c.bytes.size() <= kLongestSeed)
            written = written && Write(folder + "/" + c.name, c.bytes);
    }
    if (!written) {
        std::fprintf(stderr, "capture_seeds: cannot write into %s\n", folder.c_str());
        return 1;
    }
    return 0;
}
