// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture_file.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "record/pcapng_blocks.h"

namespace tidewell::record {

namespace {

// Turns a pcap or pcapng byte stream into packets, one per call of Next(). Start() must succeed
// first: it tells the two formats apart and, for pcap, settles the byte order and consumes the
// file header. The format readers then call Ensure() for the bytes they need, parse them through
// Available(), and move begin_ and offset_ forward together. The first error stays in error_ and
// ends the reading, whereas a file cut inside a later block ends it with cutAt_ set and no error.
constexpr std::size_t kReadChunk = 256 * 1024;
// The largest block or record read; a bigger one is taken for a damaged file
// rather than a reason to hold its size in memory.
constexpr std::size_t kLargestBlock = 16 * 1024 * 1024;
// Interfaces a section may describe; a file of more is taken for a damaged one
// rather than a reason to hold them all.
constexpr std::size_t kMostInterfaces = 65536;

// The magic also tells the unit of the fraction field in the record headers, microseconds or
// nanoseconds.
constexpr std::uint32_t kPcapMicroseconds = 0xA1B2C3D4;
constexpr std::uint32_t kPcapNanoseconds = 0xA1B23C4D;
constexpr std::size_t kPcapHeader = 24;
constexpr std::size_t kPcapRecordHeader = 16;

// A time stamp in the interface's units as microseconds; nothing when it does
// not fit, so that no time is ever wrapped.
std::optional<std::int64_t> ToMicroseconds(std::uint64_t units, std::uint8_t resolution) {
    using Wide = unsigned __int128;
    Wide value = units;
    // The top bit selects a power of two instead of a power of ten. For 0x8A the unit is 1/1024 s,
    // so 512 units give 512 * 1000000 >> 10 = 500000. Multiplying before the shift keeps the
    // fraction of a second.
    if (resolution & 0x80) {
        // 2^-power seconds: at most 2^64 * 10^6, well inside 128 bits, and a
        // shift of at most 127.
        value = value * 1'000'000 >> (resolution & 0x7F);
    } else {
        // At most one of these two loops runs. Resolution 3 turns 5 units into 5000, and
        // resolution 9 turns 1234567 into 1234, dropping the rest. The second loop stops at zero,
        // since further division changes nothing.
        for (unsigned r = resolution; r < 6; ++r) value *= 10;
        for (unsigned r = 6; r < resolution && value != 0; ++r) value /= 10;
    }
    if (value > static_cast<Wide>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(value);
}

}  // namespace

// The bytes already taken seed the buffer as unread input, and offsets count from the first of
// them.
CaptureFile::CaptureFile(int fd, std::span<const std::uint8_t> alreadyRead)
    : fd_(fd), buffer_(alreadyRead.begin(), alreadyRead.end()), end_(alreadyRead.size()) {}

// The span points into buffer_. Ensure() may move or reallocate those bytes, so callers fetch it
// again after calling Ensure().
std::span<const std::uint8_t> CaptureFile::Available() const {
    return std::span<const std::uint8_t>(buffer_).subspan(begin_, end_ - begin_);
}

// A later, more general message does not replace an earlier one. The constant false lets callers
// fail and return in one statement.
bool CaptureFile::Fail(std::string text) {
    if (error_.empty()) error_ = std::move(text);
    return false;
}

// True when n bytes stand at the buffer's start; false at the end of the file
// (a cut block ends the read cleanly) or on a read error.
bool CaptureFile::Ensure(std::size_t n) {
    if (end_ - begin_ >= n) return true;
    // Unread bytes slide to the front, after which end_ alone is the number of bytes held and can
    // be compared with n.
    if (begin_ > 0) {
        std::copy(buffer_.begin() + static_cast<std::ptrdiff_t>(begin_),
                  buffer_.begin() + static_cast<std::ptrdiff_t>(end_), buffer_.begin());
        end_ -= begin_;
        begin_ = 0;
    }
    while (end_ < n && !atEnd_) {
        // Grown as bytes come, so that a block claiming a large length in a
        // short file costs no more than the file.
        if (end_ == buffer_.size())
            buffer_.resize(std::max(kReadChunk, std::min(n, end_ + kReadChunk)));
        // The read asks for all the free room, not just the missing part, so it may bring in later
        // blocks that the next calls find already buffered.
        const ssize_t got = ::read(fd_, buffer_.data() + end_, buffer_.size() - end_);
        if (got < 0) {
            if (errno == EINTR) continue;
            return Fail(std::string("read failed: ") + std::strerror(errno));
        }
        if (got == 0) atEnd_ = true;
        end_ += static_cast<std::size_t>(got);
    }
    // Bytes left that are not the whole of what is asked for: the file ends
    // inside a block.
    if (end_ < n && end_ > 0 && error_.empty() && !cutAt_) cutAt_ = offset_;
    return end_ >= n;
}

bool CaptureFile::Start() {
    // If the read itself failed, its message was stored first and is the one reported.
    if (!Ensure(4)) return Fail("empty input, not a capture");
    const auto head = Available();
    // The section header's type reads the same in both byte orders, so one comparison is enough.
    // Nothing is consumed here: NextPcapng() meets this block again and takes the byte order from
    // it.
    if (ReadWord(head, 0) == pcapng::kSectionHeaderBlock) {
        pcapng_ = true;
        return true;
    }
    const std::uint32_t magic = ReadWord(head, 0);
    const std::uint32_t swapped = Big32(head, 0);
    if (magic == kPcapMicroseconds || magic == kPcapNanoseconds) {
        words_.big = false;
    } else if (swapped == kPcapMicroseconds || swapped == kPcapNanoseconds) {
        words_.big = true;
    } else {
        return Fail("not a pcap or pcapng capture");
    }
    if (!Ensure(kPcapHeader)) return Fail("pcap header cut short");
    const auto header = Available();
    // The magic is read again in the order just found, which lets one comparison serve files of
    // both orders.
    nanoseconds_ = words_.U32(header, 0) == kPcapNanoseconds;
    if (words_.U16(header, 4) != 2) return Fail("pcap version not 2");
    // The link type is in the low 16 bits; the upper bits of this field can carry information
    // about the frame check sequence.
    linkType_ = words_.U32(header, 20) & 0xFFFF;
    begin_ += kPcapHeader;
    offset_ += kPcapHeader;
    return true;
}

bool CaptureFile::Next(CapturedPacket& packet) {
    if (!error_.empty()) return false;
    return pcapng_ ? NextPcapng(packet) : NextPcap(packet);
}

bool CaptureFile::NextPcap(CapturedPacket& packet) {
    if (!Ensure(kPcapRecordHeader)) return false;
    auto head = Available();
    const std::uint32_t captured = words_.U32(head, 8);
    // The length is tested before Ensure() is asked for it, so a damaged value does not make the
    // buffer grow.
    if (captured > kLargestBlock) {
        return Fail("record of " + std::to_string(captured) + " bytes at offset " +
                    std::to_string(offset_));
    }
    if (!Ensure(kPcapRecordHeader + captured)) return false;
    // The second Ensure() may have moved the record, so the earlier span must not be used any
    // more.
    head = Available();
    const std::int64_t seconds = words_.U32(head, 0);
    const std::int64_t fraction = words_.U32(head, 4);
    packet.linkType = linkType_;
    // A nanosecond fraction is cut down to whole microseconds: 2 s and 1500999 ns give 2001500.
    packet.timeUs = seconds * 1'000'000 + (nanoseconds_ ? fraction / 1000 : fraction);
    packet.originalLength = words_.U32(head, 12);
    packet.data = head.subspan(kPcapRecordHeader, captured);
    packet.comment.clear();
    packet.flags = 0;
    // This only moves the index. The bytes stay where they are, so packet.data holds until the
    // next Ensure() shifts or refills the buffer.
    begin_ += kPcapRecordHeader + captured;
    offset_ += kPcapRecordHeader + captured;
    return true;
}

bool CaptureFile::NextPcapng(CapturedPacket& packet) {
    for (;;) {
        // Twelve bytes are the smallest block: type, length and the length repeated at the end. In
        // a section header they also reach the byte-order magic.
        if (!Ensure(12)) return false;
        auto head = Available();
        const std::uint32_t type = words_.U32(head, 0);
        // This test comes before the length is used because a new section may change the byte
        // order in the middle of a file.
        if (ReadWord(head, 0) == pcapng::kSectionHeaderBlock) {
            // A section gives its own byte order, so its length is read in it.
            const std::uint32_t magic = ReadWord(head, 8);
            if (magic == pcapng::kByteOrderMagic) {
                words_.big = false;
            } else if (Big32(head, 8) == pcapng::kByteOrderMagic) {
                words_.big = true;
            } else {
                return Fail("bad byte-order magic at offset " + std::to_string(offset_));
            }
        }
        const std::uint32_t length = words_.U32(head, 4);
        // The lower bound also keeps length - 12 and length - 4 below from wrapping.
        if (length < 12 || length % 4 != 0 || length > kLargestBlock) {
            return Fail("damaged block (length " + std::to_string(length) + ") at offset " +
                        std::to_string(offset_));
        }
        if (!Ensure(length)) return false;
        head = Available();
        if (words_.U32(head, length - 4) != length) {
            return Fail("damaged block (lengths differ) at offset " + std::to_string(offset_));
        }
        // The body leaves out the type, the length and the trailing length, so a block of 32 bytes
        // has a body of 20.
        const auto body = head.subspan(8, length - 12);
        // The block's start is kept for error messages, because offset_ moves on before the body
        // is parsed.
        const std::uint64_t at = offset_;
        begin_ += length;
        offset_ += length;
        switch (ReadWord(head, 0) == pcapng::kSectionHeaderBlock ? pcapng::kSectionHeaderBlock
                                                                 : type) {
            case pcapng::kSectionHeaderBlock:
                if (!SectionHeader(body)) return false;
                break;
            case pcapng::kInterfaceBlock:
                // InterfaceBlock() reads its fixed fields unchecked and relies on this size test.
                if (body.size() < 8 || !InterfaceBlock(body)) {
                    // This text is used only for a body that is too short; a more exact message
                    // from InterfaceBlock() is already stored and wins. The offset is then added
                    // to whichever stands.
                    Fail("damaged interface");
                    error_ += " at offset " + std::to_string(at);
                    return false;
                }
                break;
            case pcapng::kEnhancedPacketBlock:
            case pcapng::kSimplePacketBlock:
            case pcapng::kObsoletePacketBlock:
                if (PacketBlock(type, body, packet)) return true;
                if (!error_.empty()) {
                    error_ += " at offset " + std::to_string(at);
                    return false;
                }
                break;
            default:  // statistics, name resolution and others carry no packet
                break;
        }
    }
}

bool CaptureFile::SectionHeader(std::span<const std::uint8_t> block) {
    if (block.size() < 16) return Fail("damaged section header");
    if (words_.U16(block, 4) != 1) return Fail("pcapng major version not 1");
    // Interface numbers start again at zero in a new section, so earlier descriptions must not be
    // found by its packets.
    interfaces_.clear();
    return true;
}

// An interface's position in interfaces_ is the number its packets name, so accepted blocks are
// added in file order.
bool CaptureFile::InterfaceBlock(std::span<const std::uint8_t> block) {
    Interface interface;
    interface.linkType = words_.U16(block, 0);
    interface.snapLength = words_.U32(block, 4);
    auto options = block.subspan(8);
    while (options.size() >= 4) {
        const std::uint16_t code = words_.U16(options, 0);
        const std::size_t length = words_.U16(options, 2);
        // An option that claims more than the bytes left ends the list without an error, and the
        // options read so far still count.
        if (code == pcapng::kOptionEnd || options.size() < 4 + length) break;
        if (code == pcapng::kOptionTimeResolution && length >= 1) {
            interface.resolution = options[4];
        } else if (code == pcapng::kOptionTimeOffset && length >= 8) {
            const auto seconds = static_cast<std::int64_t>(words_.U64(options, 4));
            if (__builtin_mul_overflow(seconds, std::int64_t{1'000'000}, &interface.offsetUs)) {
                return Fail("time offset of " + std::to_string(seconds) +
                            " s out of range in an interface");
            }
        }
        // Values are padded to four bytes: a length of 5 advances by 4 + 8 = 12. The minimum
        // covers a last option whose padding is absent.
        options = options.subspan(std::min(options.size(), 4 + ((length + 3) & ~std::size_t{3})));
    }
    if (interfaces_.size() == kMostInterfaces) {
        return Fail("more than " + std::to_string(kMostInterfaces) + " interfaces in a section");
    }
    interfaces_.push_back(interface);
    return true;
}

// On failure the packet may be partly filled, so its contents count only when this returns true.
bool CaptureFile::PacketBlock(std::uint32_t type, std::span<const std::uint8_t> block,
                              CapturedPacket& packet) {
    std::uint32_t interface = 0;
    std::uint64_t units = 0;
    std::size_t dataAt = 0;
    std::size_t captured = 0;
    bool timed = true;
    if (type == pcapng::kSimplePacketBlock) {
        if (block.size() < 4) return Fail("damaged simple packet");
        packet.originalLength = words_.U32(block, 0);
        dataAt = 4;
        // A simple packet stores no captured length, so it is the smallest of the original length,
        // the room in the block and the first interface's snap length, where zero means no limit.
        // An original length of 1500 with 100 bytes of room and a snap length of 96 gives 96.
        captured = std::min<std::size_t>(packet.originalLength, block.size() - 4);
        if (!interfaces_.empty() && interfaces_[0].snapLength != 0) {
            captured = std::min<std::size_t>(captured, interfaces_[0].snapLength);
        }
        timed = false;
    } else {
        const bool obsolete = type == pcapng::kObsoletePacketBlock;
        if (block.size() < 20) return Fail("damaged packet");
        // The obsolete block has a 16-bit interface number with a drop count behind it; the later
        // fields stand at the same offsets in both kinds.
        interface = obsolete ? words_.U16(block, 0) : words_.U32(block, 0);
        // The high half comes first in both byte orders, so this is not a plain 64-bit read.
        units = std::uint64_t{words_.U32(block, 4)} << 32 | words_.U32(block, 8);
        captured = words_.U32(block, 12);
        packet.originalLength = words_.U32(block, 16);
        dataAt = 20;
        // The size test above guarantees at least 20 bytes, so the subtraction cannot wrap.
        if (captured > block.size() - dataAt) return Fail("packet longer than its block");
    }
    // This also stops a simple packet in a section without interfaces, as its interface number
    // stays 0.
    if (interface >= interfaces_.size()) return Fail("packet of an undescribed interface");
    const Interface& described = interfaces_[interface];
    packet.linkType = described.linkType;
    packet.timeUs = 0;
    if (timed) {
        const std::optional<std::int64_t> time = ToMicroseconds(units, described.resolution);
        if (!time || __builtin_add_overflow(*time, described.offsetUs, &packet.timeUs)) {
            return Fail("packet time out of range");
        }
    }
    packet.data = block.subspan(dataAt, captured);
    packet.comment.clear();
    packet.flags = 0;
    if (type != pcapng::kSimplePacketBlock) {
        // Options follow the padded data: 61 captured bytes take 64, which puts the options at 84.
        // If the block ends before that, the packet has none.
        const std::size_t optionsAt = dataAt + ((captured + 3) & ~std::size_t{3});
        if (optionsAt < block.size()) PacketOptions(block.subspan(optionsAt), packet);
    }
    return true;
}

// Damaged options end the loop but do not reject the packet, whose data has already been accepted.
void CaptureFile::PacketOptions(std::span<const std::uint8_t> options,
                                CapturedPacket& packet) const {
    while (options.size() >= 4) {
        const std::uint16_t code = words_.U16(options, 0);
        const std::size_t length = words_.U16(options, 2);
        if (code == pcapng::kOptionEnd || options.size() < 4 + length) break;
        const auto value = options.subspan(4, length);
        if (code == pcapng::kOptionComment) {
            // Several comments on one packet are joined, one to a line.
            if (!packet.comment.empty()) packet.comment += '\n';
            packet.comment.append(reinterpret_cast<const char*>(value.data()), value.size());
        } else if (code == pcapng::kOptionPacketFlags && length >= 4) {
            packet.flags = words_.U32(value, 0);
        }
        options = options.subspan(std::min(options.size(), 4 + ((length + 3) & ~std::size_t{3})));
    }
}

}  // namespace tidewell::record
