// SPDX-License-Identifier: GPL-3.0-or-later
#include "packet_layers.h"

#include <algorithm>
#include <string_view>

#include "byte_order.h"
#include "record/pcapng_blocks.h"

namespace tidewell::record {

namespace {

// Takes one captured packet apart: the link-layer framing yields the network packet and its
// EtherType, then the IPv4 and TCP headers are checked and read into a TcpSegment. Exported-PDU
// records go a separate way, through a walk over their tags. No state is kept between calls, and
// the payload or frame given out is a view into the caller's packet bytes, valid only as long as
// they are.
constexpr std::uint16_t kEtherIpv4 = 0x0800;
constexpr std::uint16_t kEtherIpv6 = 0x86DD;
constexpr std::uint16_t kEtherVlan = 0x8100;
constexpr std::uint16_t kEtherQinQ = 0x88A8;
constexpr std::size_t kEthernetHeader = 14;
constexpr std::size_t kVlanTag = 4;
constexpr std::size_t kCookedHeader = 16;
constexpr std::size_t kCooked2Header = 20;
constexpr std::uint8_t kIpTcp = 6;

// The network-layer packet inside a link-layer frame and its EtherType (IPv4
// or IPv6), or an empty span.
std::span<const std::uint8_t> NetworkOf(std::uint32_t linkType, std::span<const std::uint8_t> p,
                                        std::uint16_t& type) {
    type = 0;
    switch (linkType) {
        case pcapng::kLinkEthernet: {
            std::size_t at = kEthernetHeader;
            if (p.size() < at) return {};
            type = Big16(p, 12);
            // Each tag pushes the inner type 4 bytes on: with one tag, the type at 12 is 0x8100,
            // the inner type is at 16 and the network packet starts at 18. A frame cut inside a
            // tag keeps the tag's type, so it counts as neither IPv4 nor IPv6.
            while ((type == kEtherVlan || type == kEtherQinQ) && p.size() >= at + kVlanTag) {
                type = Big16(p, at + 2);
                at += kVlanTag;
            }
            return p.subspan(at);
        }
        case pcapng::kLinkLinuxCooked:
            if (p.size() < kCookedHeader) return {};
            type = Big16(p, 14);
            return p.subspan(kCookedHeader);
        case pcapng::kLinkLinuxCooked2:
            if (p.size() < kCooked2Header) return {};
            type = Big16(p, 0);
            return p.subspan(kCooked2Header);
        case pcapng::kLinkRaw:
        case pcapng::kLinkIpv4:
            if (p.empty()) return {};
            // These links carry no EtherType, so the version in the top four bits decides; any
            // other version leaves the type 0.
            if (p[0] >> 4 == 4) type = kEtherIpv4;
            if (p[0] >> 4 == 6 && linkType == pcapng::kLinkRaw) type = kEtherIpv6;
            return p;
        default:
            return {};
    }
}

// The IPv4 packet inside a link-layer frame, or an empty span.
std::span<const std::uint8_t> Ipv4Of(std::uint32_t linkType, std::span<const std::uint8_t> p) {
    std::uint16_t type = 0;
    const auto network = NetworkOf(linkType, p, type);
    return type == kEtherIpv4 ? network : std::span<const std::uint8_t>{};
}

}  // namespace

bool IsReadLinkType(std::uint32_t linkType) {
    switch (linkType) {
        case pcapng::kLinkEthernet:
        case pcapng::kLinkLinuxCooked:
        case pcapng::kLinkLinuxCooked2:
        case pcapng::kLinkRaw:
        case pcapng::kLinkIpv4:
        case pcapng::kLinkUpperPdu:
            return true;
        default:
            return false;
    }
}

bool IsIpv6Packet(std::uint32_t linkType, std::span<const std::uint8_t> packet) {
    std::uint16_t type = 0;
    // Only the type matters here, so a frame cut right after its link header still counts.
    NetworkOf(linkType, packet, type);
    return type == kEtherIpv6;
}

bool ParseTcpSegment(std::uint32_t linkType, std::span<const std::uint8_t> packet,
                     TcpSegment& segment) {
    const auto ip = Ipv4Of(linkType, packet);
    if (ip.size() < 20 || ip[0] >> 4 != 4) return false;
    // The low four bits count 32-bit words: 0x45 gives 5 * 4 = 20 bytes.
    const std::size_t ipHeader = std::size_t{ip[0] & 0x0Fu} * 4;
    // A segment large offloading made may give 0 for its total length.
    const std::size_t total = Big16(ip, 2) == 0 ? ip.size() : Big16(ip, 2);
    if (ipHeader < 20 || total < ipHeader || ip.size() < ipHeader + 20) return false;
    // The mask covers the more-fragments bit and the offset but not don't-fragment: 0x4000 passes,
    // 0x2000 does not.
    if ((Big16(ip, 6) & 0x3FFF) != 0 || ip[9] != kIpTcp) return false;  // fragments not read
    // Bounding by the total length drops link padding: 40 bytes of IP padded to 46 leave no
    // payload.
    const auto tcp = ip.subspan(ipHeader, std::min(total, ip.size()) - ipHeader);
    const std::size_t tcpHeader = std::size_t{tcp.size() >= 13 ? tcp[12] >> 4u : 0u} * 4;
    if (tcpHeader < 20 || tcp.size() < tcpHeader || total < ipHeader + tcpHeader) return false;
    segment.sourceAddress = Big32(ip, 12);
    segment.destinationAddress = Big32(ip, 16);
    segment.sourcePort = Big16(tcp, 0);
    segment.destinationPort = Big16(tcp, 2);
    segment.sequence = Big32(tcp, 4);
    segment.flags = tcp[13];
    segment.urgentPointer = Big16(tcp, 18);
    // Counted from the IP total, not the bytes held: a total of 1500 with two 20-byte headers
    // gives 1460, even when a capture cut to 60 bytes leaves a payload of 20.
    segment.payloadLength = static_cast<std::uint32_t>(total - ipHeader - tcpHeader);
    segment.payload = tcp.subspan(tcpHeader);
    return true;
}

bool ParseExportedRecord(std::span<const std::uint8_t> packet, ExportedRecord& record) {
    bool ours = false;
    record.direction.reset();
    std::size_t at = 0;
    while (at + 4 <= packet.size()) {
        const std::uint16_t tag = Big16(packet, at);
        const std::size_t length = Big16(packet, at + 2);
        at += 4;
        if (tag == pcapng::kTagEnd) {
            // The frame is everything after the end tag's four bytes; that tag's own length is not
            // used.
            record.frame = packet.subspan(at);
            return ours;
        }
        if (at + length > packet.size()) return false;
        const auto value = packet.subspan(at, length);
        if (tag == pcapng::kTagDissectorName) {
            std::string_view name(reinterpret_cast<const char*>(value.data()), value.size());
            // The value may be padded with NULs, which would spoil the comparison.
            name = name.substr(0, name.find('\0'));
            ours = name == kDissectorName;
        } else if (tag == pcapng::kTagDirection && length == 4) {
            const std::uint32_t direction = Big32(value, 0);
            if (direction == pcapng::kDirectionSent) record.direction = Direction::ToTopside;
            if (direction == pcapng::kDirectionReceived) record.direction = Direction::FromTopside;
        }
        at += length;
    }
    // Without an end tag there is no telling where the frame starts, so the record is refused.
    return false;
}

}  // namespace tidewell::record
