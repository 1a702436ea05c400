// SPDX-License-Identifier: GPL-3.0-or-later
// The packets of a pcap or pcapng file, one at a time, read through a buffer
// that holds one block at most: memory does not grow with the file.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "byte_order.h"

namespace tidewell::record {

struct CapturedPacket {
    std::uint32_t linkType = 0;
    std::int64_t timeUs = 0;
    std::span<const std::uint8_t> data;  // valid until the next Next()
    std::uint32_t originalLength = 0;
    std::string comment;
    std::uint32_t flags = 0;  // pcapng packet flags, 0 when none
};

class CaptureFile {
  public:
    // Reads fd (not owned) after the bytes already taken from it.
    CaptureFile(int fd, std::span<const std::uint8_t> alreadyRead);

    // Reads the file header; false with Error() set when it is no capture.
    bool Start();
    // False at the end of the file or on an error.
    bool Next(CapturedPacket& packet);
    const std::string& Error() const { return error_; }
    // Where the block or record the file ends inside starts; nothing when the
    // file ended between two of them.
    std::optional<std::uint64_t> CutAt() const { return cutAt_; }
    // A pcap file's one link type; pcapng files have one per interface.
    std::optional<std::uint32_t> FileLinkType() const {
        return pcapng_ ? std::nullopt : std::optional<std::uint32_t>(linkType_);
    }

  private:
    struct Interface {
        std::uint32_t linkType = 0;
        std::uint32_t snapLength = 0;
        std::uint8_t resolution = 6;  // if_tsresol
        std::int64_t offsetUs = 0;    // if_tsoffset, checked to fit in microseconds
    };

    bool Ensure(std::size_t n);
    std::span<const std::uint8_t> Available() const;
    bool Fail(std::string text);

    bool NextPcap(CapturedPacket& packet);
    bool NextPcapng(CapturedPacket& packet);
    bool SectionHeader(std::span<const std::uint8_t> block);
    bool InterfaceBlock(std::span<const std::uint8_t> block);
    bool PacketBlock(std::uint32_t type, std::span<const std::uint8_t> block,
                     CapturedPacket& packet);
    void PacketOptions(std::span<const std::uint8_t> options, CapturedPacket& packet) const;

    int fd_;
    std::vector<std::uint8_t> buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    std::uint64_t offset_ = 0;  // of buffer_[begin_] in the file
    bool atEnd_ = false;
    std::string error_;
    std::optional<std::uint64_t> cutAt_;

    bool pcapng_ = false;
    Words words_;
    // pcap
    std::uint32_t linkType_ = 0;
    bool nanoseconds_ = false;
    // pcapng: the current section's interfaces
    std::vector<Interface> interfaces_;
};

}  // namespace tidewell::record
