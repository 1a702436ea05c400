// SPDX-License-Identifier: GPL-3.0-or-later
// Captures made in tests: pcap or pcapng files of IPv4 TCP segments on a link
// type the capture reader takes, written byte by byte as a capturing program
// writes them, so that a test shows exactly which segments a fault needs.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "record/pcapng_blocks.h"

namespace tidewell::test {

enum class CaptureFormat {
    Pcap,             // little-endian, microseconds
    PcapBigEndian,    // written by a big-endian machine
    PcapNanoseconds,  // little-endian, nanoseconds
    Pcapng,           // one little-endian section, one interface
};

inline constexpr std::uint8_t kFin = 0x01;
inline constexpr std::uint8_t kSyn = 0x02;
inline constexpr std::uint8_t kRst = 0x04;
inline constexpr std::uint8_t kPsh = 0x08;
inline constexpr std::uint8_t kAck = 0x10;
inline constexpr std::uint8_t kUrg = 0x20;

struct TcpPacket {
    std::uint32_t clientAddress = 0x7F000001;
    std::uint32_t serverAddress = 0x7F000001;
    std::uint16_t clientPort = 40000;
    std::uint16_t serverPort = 1700;
    bool toServer = true;
    std::uint32_t sequence = 0;
    std::uint8_t flags = kAck | kPsh;
    std::uint16_t urgentPointer = 0;
    std::vector<std::uint8_t> payload;
    std::int64_t timeUs = 0;
    std::size_t snapLength = 0;  // bytes of the packet kept; 0 keeps all
};

class CaptureBuilder {
  public:
    // A pcapng interface may give its time stamps' resolution and offset.
    CaptureBuilder(CaptureFormat format, std::uint16_t linkType,
                   const record::pcapng::InterfaceTimes& times = {});

    void Add(const TcpPacket& packet);
    // A packet of any bytes, link layer and all. In a pcapng file the time is
    // written as it is given, in the interface's units: a negative one wraps,
    // as a faulty capturing program's would.
    void AddRaw(std::span<const std::uint8_t> bytes, std::int64_t timeUs,
                std::size_t originalLength = 0);
    // The file's bytes made since the last Take (the file header first).
    std::string Take();
    // Writes everything not yet taken to `path`; throws on failure.
    void WriteFile(const std::string& path);

  private:
    std::vector<std::uint8_t> LinkFrame(const TcpPacket& packet) const;
    void Put32(std::uint32_t v);

    CaptureFormat format_;
    std::uint16_t linkType_;
    std::string out_;
};

// The sequence numbers of one connection, so that a test names stream offsets.
class TcpSession {
  public:
    TcpSession(CaptureBuilder& capture, std::uint16_t clientPort, std::uint16_t serverPort = 1700,
               std::uint32_t clientStart = 1000, std::uint32_t serverStart = 0xFFFFFF00);

    void Open(std::int64_t timeUs);
    // The next bytes of one direction in one segment.
    void Send(bool toServer, std::span<const std::uint8_t> bytes, std::int64_t timeUs);
    // Bytes at a given offset of the direction's stream (a retransmission, an
    // out-of-order segment), with extra flags and an urgent pointer.
    void SendAt(bool toServer, std::uint32_t offset, std::span<const std::uint8_t> bytes,
                std::int64_t timeUs, std::uint8_t flags = 0, std::uint16_t urgentPointer = 0,
                std::size_t snapLength = 0);
    void Close(std::int64_t timeUs);

  private:
    CaptureBuilder& capture_;
    TcpPacket base_;
    std::uint32_t start_[2];  // first data sequence number: to the server, to the client
    std::uint32_t sent_[2] = {0, 0};
};

}  // namespace tidewell::test
