// SPDX-License-Identifier: GPL-3.0-or-later
#include "record/pcapng_blocks.h"

#include <cstring>

#include "byte_order.h"

namespace tidewell::record::pcapng {

namespace {

// Builds pcapng blocks by appending bytes to a string or filling a caller's buffer. The general
// path gathers a body, pads each variable part to four bytes, then wraps it with its type and its
// length at both ends. Frames take a shorter path: a head prepared once per direction is copied
// and the changing words are stored over it, with no temporary body. Both paths carry frames as
// exported PDUs, whose tags are big-endian while the block words around them are little-endian.
std::size_t Padded(std::size_t n) {
    return (n + 3) & ~std::size_t{3};
}

// Pads by the whole size of `out`, so `out` must have begun at a four-byte boundary of the block,
// as a fresh body does.
void PutPadding(std::string& out) {
    out.append(Padded(out.size()) - out.size(), '\0');
}

// The length field holds the value's size without its padding. It has 16 bits, so callers cut
// longer text to 0xFFFF bytes first.
void PutOption(std::string& out, std::uint16_t code, std::string_view value) {
    PutLittle16(out, code);
    PutLittle16(out, static_cast<std::uint16_t>(value.size()));
    out.append(value);
    PutPadding(out);
}

std::string LittleWord(std::uint32_t v) {
    std::string word;
    PutLittle32(word, v);
    return word;
}

// Wraps a body (already a multiple of four bytes) into a block of `type`.
void PutBlock(std::string& out, std::uint32_t type, const std::string& body) {
    // The 12 bytes are the type word and the two copies of the total; a 20-byte body gives 32.
    const auto total = static_cast<std::uint32_t>(12 + body.size());
    PutLittle32(out, type);
    PutLittle32(out, total);
    out.append(body);
    PutLittle32(out, total);
}

}  // namespace

void AppendSectionHeader(std::string& out, std::string_view application) {
    std::string body;
    PutLittle32(body, kByteOrderMagic);
    PutLittle16(body, 1);  // version 1.0
    PutLittle16(body, 0);
    PutLittle32(body, 0xFFFFFFFF);  // section length not given
    PutLittle32(body, 0xFFFFFFFF);
    if (!application.empty()) {
        PutOption(body, kOptionApplication, application.substr(0, 0xFFFF));
        PutOption(body, kOptionEnd, {});
    }
    PutBlock(out, kSectionHeaderBlock, body);
}

void AppendInterface(std::string& out, std::uint16_t linkType, std::uint32_t snapLength,
                     const InterfaceTimes& times) {
    std::string body;
    PutLittle16(body, linkType);
    PutLittle16(body, 0);
    PutLittle32(body, snapLength);
    if (times.resolution) {
        PutOption(body, kOptionTimeResolution,
                  std::string(1, static_cast<char>(*times.resolution)));
    }
    if (times.offsetSeconds) {
        // The signed offset keeps its two's complement bits and goes out low word first, making
        // eight little-endian bytes.
        const auto offset = static_cast<std::uint64_t>(*times.offsetSeconds);
        PutOption(body, kOptionTimeOffset,
                  LittleWord(static_cast<std::uint32_t>(offset)) +
                      LittleWord(static_cast<std::uint32_t>(offset >> 32)));
    }
    if (times.resolution || times.offsetSeconds) PutOption(body, kOptionEnd, {});
    PutBlock(out, kInterfaceBlock, body);
}

void AppendEnhancedPacket(std::string& out, std::uint32_t interface, std::int64_t timeUs,
                          std::span<const std::uint8_t> data, std::uint32_t originalLength,
                          const PacketOptions& options) {
    // A time before zero becomes zero; cast directly, it would turn into a huge unsigned one.
    AppendEnhancedPacketUnits(out, interface, static_cast<std::uint64_t>(timeUs < 0 ? 0 : timeUs),
                              data, originalLength, options);
}

void AppendEnhancedPacketUnits(std::string& out, std::uint32_t interface, std::uint64_t time,
                               std::span<const std::uint8_t> data, std::uint32_t originalLength,
                               const PacketOptions& options) {
    std::string body;
    body.reserve(32 + Padded(data.size()) + Padded(options.comment.size()));
    PutLittle32(body, interface);
    // The time goes high word first, unlike the offset option: 0x100000002 is stored as 1, then 2.
    PutLittle32(body, static_cast<std::uint32_t>(time >> 32));
    PutLittle32(body, static_cast<std::uint32_t>(time & 0xFFFFFFFF));
    PutLittle32(body, static_cast<std::uint32_t>(data.size()));
    PutLittle32(body, originalLength);
    body.append(reinterpret_cast<const char*>(data.data()), data.size());
    PutPadding(body);
    const bool anyOption = !options.comment.empty() || options.flags != 0;
    if (!options.comment.empty()) {
        PutOption(body, kOptionComment, options.comment.substr(0, 0xFFFF));
    }
    if (options.flags != 0) PutOption(body, kOptionPacketFlags, LittleWord(options.flags));
    if (anyOption) PutOption(body, kOptionEnd, {});
    PutBlock(out, kEnhancedPacketBlock, body);
}

// Without a direction its tag is left out, as for notes that belong to neither side. The frame
// follows the end tag unpadded; the enclosing block pads it.
std::string ExportedPdu(std::optional<Direction> direction, std::span<const std::uint8_t> frame) {
    const std::string_view name = kDissectorName;
    std::string out;
    out.reserve(24 + name.size() + frame.size());
    // A string's length counts its padding; readers drop the trailing NULs.
    PutBig16(out, kTagDissectorName);
    PutBig16(out, static_cast<std::uint16_t>(Padded(name.size())));
    out.append(name);
    out.append(Padded(name.size()) - name.size(), '\0');
    if (direction) {
        PutBig16(out, kTagDirection);
        PutBig16(out, 4);
        PutBig32(out, *direction == Direction::ToTopside ? kDirectionSent : kDirectionReceived);
    }
    PutBig16(out, kTagEnd);
    PutBig16(out, 0);
    out.append(reinterpret_cast<const char*>(frame.data()), frame.size());
    return out;
}

namespace {

// A frame's block: the head (7 words) and the exported-PDU tags, the frame
// padded, the flags option, the end option and the tail word.
constexpr std::size_t kFrameHead = 28;
constexpr std::size_t kFrameTail = 8 + 4 + 4;

// The head and tags of a frame's block in the given direction, the words that
// change from frame to frame left zero.
struct FrameHead {
    // After the 28-byte head, 36 bytes remain for the tags. Sixteen go to tag heads and the
    // direction, so the padded dissector name may take at most 20.
    std::uint8_t bytes[64] = {};
    std::size_t length = 0;

    explicit FrameHead(Direction direction) {
        const std::string tags = ExportedPdu(direction, {});
        length = kFrameHead + tags.size();
        StoreLittle32(bytes, kEnhancedPacketBlock);
        std::memcpy(bytes + kFrameHead, tags.data(), tags.size());
    }
};

}  // namespace

std::size_t FramePacketLength(std::size_t frameLength) {
    // Either direction would do: the direction tag has the same size for both.
    static const FrameHead kHead(Direction::ToTopside);
    return kHead.length + Padded(frameLength) + kFrameTail;
}

// `block` must hold at least FramePacketLength(frame.size()) bytes; whatever lies beyond that is
// left untouched.
void PutFramePacket(std::span<std::uint8_t> block, Direction direction, std::int64_t timeUs,
                    std::span<const std::uint8_t> frame) {
    static const FrameHead kSent(Direction::ToTopside);
    static const FrameHead kReceived(Direction::FromTopside);
    const bool sent = direction == Direction::ToTopside;
    const FrameHead& head = sent ? kSent : kReceived;
    // With a 56-byte head and a 10-byte frame, data is 38, the options start at 68 and the total
    // is 84.
    const std::size_t data = head.length - kFrameHead + frame.size();
    const std::size_t options = kFrameHead + Padded(data);
    const auto total = static_cast<std::uint32_t>(options + kFrameTail);
    const auto time = static_cast<std::uint64_t>(timeUs < 0 ? 0 : timeUs);
    std::uint8_t* const at = block.first(total).data();
    // Copied first, since the head's zero words would otherwise overwrite the values stored below.
    std::memcpy(at, head.bytes, head.length);
    // The recorder reads this length and the time words back to split a batch at whole frames.
    StoreLittle32(at + 4, total);
    StoreLittle32(at + 12, static_cast<std::uint32_t>(time >> 32));
    StoreLittle32(at + 16, static_cast<std::uint32_t>(time & 0xFFFFFFFF));
    StoreLittle32(at + 20, static_cast<std::uint32_t>(data));
    StoreLittle32(at + 24, static_cast<std::uint32_t>(data));
    // An empty span may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (!frame.empty()) std::memcpy(at + head.length, frame.data(), frame.size());
    std::memset(at + kFrameHead + data, 0, options - kFrameHead - data);
    StoreLittle16(at + options, kOptionPacketFlags);
    StoreLittle16(at + options + 2, 4);
    StoreLittle32(at + options + 4, sent ? kFlagOutbound : kFlagInbound);
    StoreLittle32(at + options + 8, 0);  // the end option
    StoreLittle32(at + total - 4, total);
}

void AppendFramePacket(std::string& out, Direction direction, std::int64_t timeUs,
                       std::span<const std::uint8_t> frame) {
    const std::size_t at = out.size();
    out.resize(at + FramePacketLength(frame.size()));
    // The pointer is taken after the resize, which may move the string's storage.
    PutFramePacket({reinterpret_cast<std::uint8_t*>(out.data() + at), out.size() - at}, direction,
                   timeUs, frame);
}

}  // namespace tidewell::record::pcapng
