// SPDX-License-Identifier: GPL-3.0-or-later
#include "record/pcapng_blocks.h"

#include <cstring>

#include "byte_order.h"

namespace tidewell::record::pcapng {

namespace {

std::size_t Padded(std::size_t n) {
    return (n + 3) & ~std::size_t{3};
}

void PutPadding(std::string& out) {
    out.append(Padded(out.size()) - out.size(), '\0');
}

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
    AppendEnhancedPacketUnits(out, interface, static_cast<std::uint64_t>(timeUs < 0 ? 0 : timeUs),
                              data, originalLength, options);
}

void AppendEnhancedPacketUnits(std::string& out, std::uint32_t interface, std::uint64_t time,
                               std::span<const std::uint8_t> data, std::uint32_t originalLength,
                               const PacketOptions& options) {
    std::string body;
    body.reserve(32 + Padded(data.size()) + Padded(options.comment.size()));
    PutLittle32(body, interface);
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

}  // namespace tidewell::record::pcapng
