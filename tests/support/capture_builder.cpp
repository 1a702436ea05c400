// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/capture_builder.h"

#include <fstream>
#include <stdexcept>
#include <utility>

#include "record/pcapng_blocks.h"

namespace tidewell::test {

namespace {

namespace pcapng = record::pcapng;

// Builds capture files in memory, byte by byte, for tests to read back. TcpSession turns sends
// into packets with running sequence numbers, CaptureBuilder wraps them in link, IPv4 and TCP
// headers, and AddRaw appends them to one string as pcap records or pcapng blocks. The file header
// is written on construction, so packets can follow at once. Take or WriteFile hands the string
// over and leaves the builder empty. A session adds to the builder it was given, which must
// outlive it; a usual conversation is Open, some sends, then Close. Network headers are big-endian
// whatever the byte order of the file.
void Big16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}
void Big32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    Big16(out, static_cast<std::uint16_t>(v >> 16));
    Big16(out, static_cast<std::uint16_t>(v));
}

}  // namespace

// Pcapng gets a section header and one interface, which later packets refer to as interface 0;
// `times` matters for this format alone. Pcap gets its 24-byte file header, with fields in the
// fixed order of the format.
CaptureBuilder::CaptureBuilder(CaptureFormat format, std::uint16_t linkType,
                               const pcapng::InterfaceTimes& times)
    : format_(format), linkType_(linkType) {
    if (format_ == CaptureFormat::Pcapng) {
        pcapng::AppendSectionHeader(out_, "tidewell tests");
        pcapng::AppendInterface(out_, linkType_, 0, times);
        return;
    }
    // The magic number tells a reader the unit of the time fraction and, by the order of its
    // bytes, the byte order of the file: A1B2C3D4 is stored as D4 C3 B2 A1 in a little-endian
    // file.
    Put32(format_ == CaptureFormat::PcapNanoseconds ? 0xA1B23C4D : 0xA1B2C3D4);
    const bool big = format_ == CaptureFormat::PcapBigEndian;
    const std::uint16_t version[2] = {2, 4};
    for (const std::uint16_t v : version) {
        // Version 2.4 as two 16-bit fields: 02 00 04 00 in a little-endian file, 00 02 00 04 in a
        // big-endian one.
        out_.push_back(static_cast<char>(big ? v >> 8 : v & 0xFF));
        out_.push_back(static_cast<char>(big ? v & 0xFF : v >> 8));
    }
    Put32(0);  // time zone
    Put32(0);  // accuracy
    // The snap length the file declares. It cuts nothing here; Add does that, packet by packet.
    Put32(262144);
    Put32(linkType_);
}

// Writes in the byte order of the file, for pcap headers and records. The shifts run 24, 16, 8, 0
// for big-endian and 0, 8, 16, 24 otherwise.
void CaptureBuilder::Put32(std::uint32_t v) {
    const bool big = format_ == CaptureFormat::PcapBigEndian;
    for (int i = 0; i < 4; ++i) {
        const int shift = big ? 24 - 8 * i : 8 * i;
        out_.push_back(static_cast<char>(v >> shift & 0xFF));
    }
}

// Builds the packet at full length; Add cuts it afterwards, so the length fields in the headers
// still tell the uncut size.
std::vector<std::uint8_t> CaptureBuilder::LinkFrame(const TcpPacket& p) const {
    std::vector<std::uint8_t> frame;
    switch (linkType_) {
        case pcapng::kLinkEthernet:
            // Both hardware addresses are left zero; the next field marks the payload as IPv4.
            frame.assign(12, 0);
            Big16(frame, 0x0800);
            break;
        case pcapng::kLinkLinuxCooked:
            Big16(frame, p.toServer ? 4 : 0);  // sent by us / to us
            Big16(frame, 772);                 // loopback
            Big16(frame, 6);
            frame.insert(frame.end(), 8, 0);
            Big16(frame, 0x0800);
            break;
        case pcapng::kLinkLinuxCooked2:
            // In this version the protocol comes first, not last, and the header is 20 bytes long
            // against 16 above.
            Big16(frame, 0x0800);
            Big16(frame, 0);
            Big32(frame, 1);
            Big16(frame, 772);
            frame.push_back(p.toServer ? 4 : 0);
            frame.push_back(6);
            frame.insert(frame.end(), 8, 0);
            break;
        default:  // raw IPv4
            break;
    }
    // 20 bytes of IPv4 header and 20 of TCP, neither with options. The field has 16 bits, so a
    // payload may be at most 65495 bytes.
    const std::size_t total = 40 + p.payload.size();
    frame.push_back(0x45);
    frame.push_back(0);
    Big16(frame, static_cast<std::uint16_t>(total));
    Big16(frame, 0);
    Big16(frame, 0x4000);  // don't fragment
    frame.push_back(64);
    frame.push_back(6);
    // Both checksums, here and in the TCP header, are written as zero.
    Big16(frame, 0);
    // Addresses and ports swap with the direction, so both sides' packets belong to one
    // conversation.
    Big32(frame, p.toServer ? p.clientAddress : p.serverAddress);
    Big32(frame, p.toServer ? p.serverAddress : p.clientAddress);
    Big16(frame, p.toServer ? p.clientPort : p.serverPort);
    Big16(frame, p.toServer ? p.serverPort : p.clientPort);
    Big32(frame, p.sequence);
    Big32(frame, 0);
    // The TCP header length in 32-bit words, kept in the upper four bits: 5 words are 20 bytes.
    frame.push_back(5 << 4);
    frame.push_back(p.flags);
    Big16(frame, 65535);
    Big16(frame, 0);
    Big16(frame, p.urgentPointer);
    frame.insert(frame.end(), p.payload.begin(), p.payload.end());
    return frame;
}

// A snapLength of 0 keeps the packet whole. With 60, an Ethernet packet of 80 payload bytes is 14
// + 40 + 80 = 134 long; 60 bytes are stored and 134 is recorded as the original length.
void CaptureBuilder::Add(const TcpPacket& packet) {
    std::vector<std::uint8_t> frame = LinkFrame(packet);
    const std::size_t original = frame.size();
    if (packet.snapLength != 0 && packet.snapLength < frame.size()) frame.resize(packet.snapLength);
    AddRaw(frame, packet.timeUs, original);
}

// Takes a finished link-layer frame, so tests can add packets LinkFrame cannot make. An
// originalLength of 0 means the frame was not cut.
void CaptureBuilder::AddRaw(std::span<const std::uint8_t> bytes, std::int64_t timeUs,
                            std::size_t originalLength) {
    const auto original =
        static_cast<std::uint32_t>(originalLength ? originalLength : bytes.size());
    if (format_ == CaptureFormat::Pcapng) {
        // The time goes in as a bare count in the interface's own units, unscaled. A negative one
        // wraps: -1000 is written as 2^64 - 1000.
        pcapng::AppendEnhancedPacketUnits(out_, 0, static_cast<std::uint64_t>(timeUs), bytes,
                                          original);
        return;
    }
    Put32(static_cast<std::uint32_t>(timeUs / 1'000'000));
    const std::int64_t fraction = timeUs % 1'000'000;
    Put32(static_cast<std::uint32_t>(format_ == CaptureFormat::PcapNanoseconds ? fraction * 1000
                                                                               : fraction));
    Put32(static_cast<std::uint32_t>(bytes.size()));
    Put32(original);
    out_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// The file header goes out with the first call. Packets added later come out of the next call as
// bare records, which can be appended to the earlier bytes to make one file.
std::string CaptureBuilder::Take() {
    return std::exchange(out_, {});
}

void CaptureBuilder::WriteFile(const std::string& path) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << Take();
    // A file that could not be opened also ends here, since the stream stays in its failed state
    // through the write.
    if (!file.flush()) throw std::runtime_error("cannot write " + path);
}

// A SYN takes up one sequence number, so the first data byte of each side is one past its starting
// number. Index 0 is the client, 1 the server.
TcpSession::TcpSession(CaptureBuilder& capture, std::uint16_t clientPort, std::uint16_t serverPort,
                       std::uint32_t clientStart, std::uint32_t serverStart)
    : capture_(capture), start_{clientStart + 1, serverStart + 1} {
    base_.clientPort = clientPort;
    base_.serverPort = serverPort;
}

// The three-way handshake, all at one time. Each SYN steps back to the starting number, and sent_
// stays as it was because no data is carried.
void TcpSession::Open(std::int64_t timeUs) {
    TcpPacket packet = base_;
    packet.timeUs = timeUs;
    packet.flags = kSyn;
    packet.sequence = start_[0] - 1;
    capture_.Add(packet);
    packet.toServer = false;
    packet.flags = kSyn | kAck;
    packet.sequence = start_[1] - 1;
    capture_.Add(packet);
    packet.toServer = true;
    packet.flags = kAck;
    packet.sequence = start_[0];
    capture_.Add(packet);
}

void TcpSession::Send(bool toServer, std::span<const std::uint8_t> bytes, std::int64_t timeUs) {
    SendAt(toServer, sent_[toServer ? 0 : 1], bytes, timeUs);
}

// Places bytes at any offset in one side's stream, so tests can leave holes, repeat data or send
// out of order.
void TcpSession::SendAt(bool toServer, std::uint32_t offset, std::span<const std::uint8_t> bytes,
                        std::int64_t timeUs, std::uint8_t flags, std::uint16_t urgentPointer,
                        std::size_t snapLength) {
    const int side = toServer ? 0 : 1;
    TcpPacket packet = base_;
    packet.toServer = toServer;
    packet.sequence = start_[side] + offset;
    packet.flags = kAck | kPsh | flags;
    packet.urgentPointer = urgentPointer;
    packet.payload.assign(bytes.begin(), bytes.end());
    packet.timeUs = timeUs;
    packet.snapLength = snapLength;
    capture_.Add(packet);
    const auto end = static_cast<std::uint32_t>(offset + bytes.size());
    // Keeps the furthest end reached, not the last one. After sends at 0 to 9 and 30 to 79 it is
    // 80, and a late send into the hole leaves it there; Send and Close carry on from it.
    if (end > sent_[side]) sent_[side] = end;
}

void TcpSession::Close(std::int64_t timeUs) {
    for (const bool toServer : {true, false}) {
        TcpPacket packet = base_;
        packet.toServer = toServer;
        packet.flags = kFin | kAck;
        // The FIN sits right after the furthest byte sent, even if there are holes before it.
        packet.sequence = start_[toServer ? 0 : 1] + sent_[toServer ? 0 : 1];
        packet.timeUs = timeUs;
        capture_.Add(packet);
    }
}

}  // namespace tidewell::test
