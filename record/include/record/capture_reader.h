// SPDX-License-Identifier: GPL-3.0-or-later
// Reads a capture (pcap or pcapng, told apart by their magic) or a console
// record, and hands back the bytes of the console's conversations in stream
// order: TCP on one port, put together per conversation and direction as the
// console's socket would have read them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>

#include "record/record_types.h"

namespace tidewell::record {

// What a capture held, counted as it is read: enough to say why it gave nothing.
struct CaptureCounts {
    std::uint64_t packets = 0;
    std::uint64_t records = 0;      // the console's own records
    std::uint64_t ipv6 = 0;         // not read
    std::uint64_t tcp = 0;          // IPv4 TCP segments on any port
    std::uint64_t onPort = 0;       // of them, on the port read
    std::uint64_t withData = 0;     // of those, carrying bytes
    std::uint64_t cutWithData = 0;  // of those, holding fewer bytes than were sent
    std::uint32_t longestCut = 0;   // the most bytes a packet cut short holds
    std::set<std::uint16_t> ports;  // the lowest few server ports of TCP elsewhere
};

class CaptureFile;
class TcpConversations;
struct CaptureReaderState;

// Link types: Ethernet, Linux cooked (SLL and SLL2), raw IPv4, and the console's
// own record (exported-PDU records naming the "tidewell" dissector). IPv4 TCP on
// `port` (either end), reassembled per conversation and direction by sequence
// number: retransmissions dropped, out-of-order segments held within a bound,
// an urgent byte taken out as the console's socket does. Memory stays bounded,
// whatever the file's size.
class CaptureReader {
  public:
    static std::unique_ptr<CaptureReader> Open(const std::string& path, std::uint16_t port,
                                               std::string& error);
    // Reads from fd (standard input, a pipe); the reader closes nothing it did not open.
    static std::unique_ptr<CaptureReader> FromFd(int fd, std::string name, std::uint16_t port,
                                                 std::string& error);
    // True when the bytes start with a pcap or pcapng magic.
    static bool LooksLikeCapture(std::span<const std::uint8_t> firstBytes);
    // Reads from bytes already taken from fd (a sniffed start) and then from fd.
    static std::unique_ptr<CaptureReader> FromFd(int fd, std::string name, std::uint16_t port,
                                                 std::span<const std::uint8_t> alreadyRead,
                                                 std::string& error);

    ~CaptureReader();
    CaptureReader(const CaptureReader&) = delete;
    CaptureReader& operator=(const CaptureReader&) = delete;

    // False at the end of the file or on an error.
    bool Next(CaptureItem& out);
    // Empty at a clean end; a short text otherwise. A cut last block is not an
    // error: it ends the read, and CutAt says where.
    const std::string& Error() const;
    // Where the block the file ends inside starts; nothing for a file read to a
    // clean end (or not yet read to its end).
    std::optional<std::uint64_t> CutAt() const;
    // "the file ends inside a block at byte N; F frames read before it" for a
    // cut file, given the frames its reader took; empty otherwise.
    std::string EndsEarly(std::uint64_t frames) const;
    const CaptureCounts& Counts() const;
    // Why a capture gave no conversation's bytes on the port, when the counts
    // tell ("no TCP conversation on port 1700; ports seen: 1800"); empty when
    // they do not.
    std::string WhyNothing() const;

  private:
    CaptureReader(std::unique_ptr<CaptureFile> file, std::uint16_t port, int ownedFd);
    bool Fill();

    std::unique_ptr<CaptureFile> file_;
    std::unique_ptr<TcpConversations> conversations_;
    std::unique_ptr<CaptureReaderState> state_;
    std::uint16_t port_;
    int ownedFd_;
};

}  // namespace tidewell::record
