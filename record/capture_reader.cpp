// SPDX-License-Identifier: GPL-3.0-or-later
#include "record/capture_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <iterator>

#include "byte_order.h"
#include "capture_file.h"
#include "packet_layers.h"
#include "record/pcapng_blocks.h"
#include "tcp_conversations.h"

namespace tidewell::record {

// What the reader has made readable and not yet handed out.
struct CaptureReaderState {
    // Items leave from the front in the order they were queued; one packet may add several or
    // none.
    std::deque<CaptureItem> ready;
    // Time of the last packet read, handed to Finish() when the input ends.
    std::int64_t lastTimeUs = 0;
    // Set once the input is used up, so that Finish() is not run twice.
    bool finished = false;
    CaptureCounts counts;
};

namespace {

// As they read in the file's own byte order; LooksLikeCapture() tries both orders.
constexpr std::uint32_t kPcapMagics[] = {0xA1B2C3D4, 0xA1B23C4D};
// Ports of other conversations kept to name them.
constexpr std::size_t kPortsNamed = 8;

// The port a segment's server listens on: the one a SYN goes to, else the lower.
std::uint16_t ServerPort(const TcpSegment& segment) {
    // A SYN with ACK is the server's answer, so there the source port is the server's. Without a
    // SYN, a segment from 50000 to 4000 is put down to 4000.
    if (segment.flags & kTcpSyn) {
        return segment.flags & kTcpAck ? segment.sourcePort : segment.destinationPort;
    }
    return std::min(segment.sourcePort, segment.destinationPort);
}

// A null segment means the packet did not parse as TCP. The counters narrow step by step, from
// packets to TCP, to the wanted port, to data and to cut data, and WhyNothing() draws its
// explanation from them.
void Count(CaptureCounts& counts, const CapturedPacket& packet, const TcpSegment* segment,
           std::uint16_t port) {
    ++counts.packets;
    if (segment == nullptr) {
        if (IsIpv6Packet(packet.linkType, packet.data)) ++counts.ipv6;
        return;
    }
    ++counts.tcp;
    if (segment->sourcePort != port && segment->destinationPort != port) {
        counts.ports.insert(ServerPort(*segment));
        // Adding first and then dropping the last entry keeps the set at kPortsNamed however many
        // ports the capture holds.
        if (counts.ports.size() > kPortsNamed) counts.ports.erase(std::prev(counts.ports.end()));
        return;
    }
    ++counts.onPort;
    if (segment->payloadLength == 0) return;
    ++counts.withData;
    // payloadLength is the length the segment claims and payload the bytes the capture kept. With
    // 1000 claimed and 40 kept, the packet counts as cut.
    if (segment->payload.size() < segment->payloadLength) {
        ++counts.cutWithData;
        counts.longestCut =
            std::max(counts.longestCut, static_cast<std::uint32_t>(packet.data.size()));
    }
}

// Reads the file's header; false with `error` set for no capture or one of a
// link type not read.
bool Started(CaptureFile& file, std::string& error) {
    if (!file.Start()) {
        error = file.Error();
        return false;
    }
    // A pcapng file has no single link type and passes here; its packets carry their own.
    if (const auto linkType = file.FileLinkType(); linkType && !IsReadLinkType(*linkType)) {
        error = "link type " + std::to_string(*linkType) + " not read";
        return false;
    }
    return true;
}

}  // namespace

bool CaptureReader::LooksLikeCapture(std::span<const std::uint8_t> firstBytes) {
    if (firstBytes.size() < 4) return false;
    if (ReadWord(firstBytes, 0) == pcapng::kSectionHeaderBlock) return true;
    for (const std::uint32_t magic : kPcapMagics) {
        // Reading the bytes both ways recognises captures written on machines of either byte
        // order.
        if (ReadWord(firstBytes, 0) == magic || Big32(firstBytes, 0) == magic) return true;
    }
    return false;
}

std::unique_ptr<CaptureReader> CaptureReader::Open(const std::string& path, std::uint16_t port,
                                                   std::string& error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return nullptr;
    }
    auto file = std::make_unique<CaptureFile>(fd, std::span<const std::uint8_t>{});
    // CaptureFile does not own the descriptor and no reader exists yet to close it, so a failure
    // has to close it here.
    if (!Started(*file, error)) {
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<CaptureReader>(new CaptureReader(std::move(file), port, fd));
}

std::unique_ptr<CaptureReader> CaptureReader::FromFd(int fd, std::string name, std::uint16_t port,
                                                     std::string& error) {
    return FromFd(fd, std::move(name), port, {}, error);
}

// Bytes the caller has already consumed, for example to test them with LooksLikeCapture(), are
// passed in because they cannot be read from the descriptor again.
std::unique_ptr<CaptureReader> CaptureReader::FromFd(int fd, std::string /*name*/,
                                                     std::uint16_t port,
                                                     std::span<const std::uint8_t> alreadyRead,
                                                     std::string& error) {
    auto file = std::make_unique<CaptureFile>(fd, alreadyRead);
    if (!Started(*file, error)) {
        return nullptr;
    }
    // The -1 leaves the descriptor with the caller, who must keep it open while the reader is in
    // use.
    return std::unique_ptr<CaptureReader>(new CaptureReader(std::move(file), port, -1));
}

CaptureReader::CaptureReader(std::unique_ptr<CaptureFile> file, std::uint16_t port, int ownedFd)
    : file_(std::move(file)),
      conversations_(std::make_unique<TcpConversations>(port)),
      state_(std::make_unique<CaptureReaderState>()),
      port_(port),
      ownedFd_(ownedFd) {}

CaptureReader::~CaptureReader() {
    if (ownedFd_ >= 0) ::close(ownedFd_);
}

const std::string& CaptureReader::Error() const {
    return file_->Error();
}

std::optional<std::uint64_t> CaptureReader::CutAt() const {
    return file_->CutAt();
}

// Empty when the file did not end inside a block. The caller supplies the frame count, as it is
// not tracked here.
std::string CaptureReader::EndsEarly(std::uint64_t frames) const {
    if (!CutAt()) return {};
    return "the file ends inside a block at byte " + std::to_string(*CutAt()) + "; " +
           std::to_string(frames) + (frames == 1 ? " frame" : " frames") + " read before it";
}

const CaptureCounts& CaptureReader::Counts() const {
    return state_->counts;
}

// Tests run from the most specific cause to the most general, and the first that fits is reported.
// An empty result means the counts offer no explanation, as when exported records were found or
// the port had traffic that was not all cut.
std::string CaptureReader::WhyNothing() const {
    const CaptureCounts& counts = state_->counts;
    const std::string port = std::to_string(port_);
    if (counts.records > 0) return {};
    if (counts.withData > 0 && counts.cutWithData == counts.withData) {
        return "every packet with data on port " + port +
               " is cut short by the capture's snap length (at most " +
               std::to_string(counts.longestCut) + " bytes kept)";
    }
    if (counts.tcp == 0 && counts.ipv6 > 0) return "IPv6 packets only (IPv6 is not read)";
    if (counts.onPort > 0) return {};
    std::string text = "no TCP conversation on port " + port + "; ports seen:";
    if (counts.ports.empty()) text += " none";
    for (const std::uint16_t seen : counts.ports) {
        text += (seen == *counts.ports.begin() ? " " : ", ") + std::to_string(seen);
    }
    return text;
}

bool CaptureReader::Next(CaptureItem& out) {
    // The room of the chunk handed out before serves a chunk to come.
    if (auto* used = std::get_if<StreamChunk>(&out))
        conversations_->GiveBack(std::move(used->bytes));
    // A packet may make nothing readable, so reading goes on until something is queued. At the end
    // of the input Finish() gets one chance to queue what is left; if it adds nothing, the next
    // round returns false.
    while (state_->ready.empty()) {
        if (!Fill()) {
            if (state_->finished) return false;
            state_->finished = true;
            // After a read error nothing more is flushed. A file merely cut short sets no error,
            // so it is still finished normally.
            if (file_->Error().empty()) conversations_->Finish(state_->lastTimeUs, state_->ready);
        }
    }
    out = std::move(state_->ready.front());
    state_->ready.pop_front();
    return true;
}

// Reads one packet and queues what it makes readable; false at the end.
bool CaptureReader::Fill() {
    if (state_->finished) return false;
    CapturedPacket packet;
    if (!file_->Next(packet)) return false;
    state_->lastTimeUs = packet.timeUs;
    // Exported records already carry their frame, so they bypass the TCP conversations.
    if (packet.linkType == pcapng::kLinkUpperPdu) {
        ++state_->counts.packets;
        ExportedRecord record;
        // True means that reading may go on: a record that does not parse is counted as a packet
        // and skipped.
        if (!ParseExportedRecord(packet.data, record)) return true;
        ++state_->counts.records;
        if (!packet.comment.empty()) {
            // The note is queued before the frame of the same record, so a consumer sees the
            // comment first.
            state_->ready.emplace_back(RecordNote{packet.timeUs, packet.comment});
        }
        if (record.frame.empty()) return true;
        // The record's own direction takes precedence. Otherwise the low two bits of the packet
        // flags decide, and anything but inbound, including no flags at all, counts as going to
        // the topside.
        Direction direction = record.direction.value_or((packet.flags & 3) == pcapng::kFlagInbound
                                                            ? Direction::FromTopside
                                                            : Direction::ToTopside);
        StreamChunk chunk{.timeUs = packet.timeUs,
                          .direction = direction,
                          .conversation = 0,
                          .bytes = conversations_->Room()};
        // The bytes are copied because packet data lasts only until the next packet is read, while
        // the chunk may wait in the queue.
        chunk.bytes.assign(record.frame.begin(), record.frame.end());
        state_->ready.emplace_back(std::move(chunk));
        return true;
    }
    TcpSegment segment;
    const bool tcp = ParseTcpSegment(packet.linkType, packet.data, segment);
    Count(state_->counts, packet, tcp ? &segment : nullptr, port_);
    // Segments are passed on whatever their port; the conversations were given the port when they
    // were created.
    if (tcp) conversations_->Take(segment, packet.timeUs, state_->ready);
    return true;
}

}  // namespace tidewell::record
