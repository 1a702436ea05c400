// SPDX-License-Identifier: GPL-3.0-or-later
// Reads a capture (pcap or pcapng, told apart by their magic) or a console
// record, and hands back the bytes of the console's conversations in stream
// order: TCP on one port, put together per conversation and direction as the
// console's socket would have read them.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "record/record_types.h"

namespace tidewell::record {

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
    // error: it ends the read.
    const std::string& Error() const;

  private:
    CaptureReader(std::unique_ptr<CaptureFile> file, std::uint16_t port, int ownedFd);
    bool Fill();

    std::unique_ptr<CaptureFile> file_;
    std::unique_ptr<TcpConversations> conversations_;
    std::unique_ptr<CaptureReaderState> state_;
    int ownedFd_;
};

}  // namespace tidewell::record
