// SPDX-License-Identifier: GPL-3.0-or-later
// TCP segments on one port put back together per conversation and direction,
// as the console's socket would have read them.
#pragma once

#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "packet_layers.h"
#include "record/record_types.h"

namespace tidewell::record {

class TcpConversations {
  public:
    explicit TcpConversations(std::uint16_t port) : port_(port) {}

    // Appends what the segment makes readable: chunks of stream bytes, and notes
    // where bytes are missing from the capture.
    void Take(const TcpSegment& segment, std::int64_t timeUs, std::deque<CaptureItem>& out);
    // The end of the capture: segments still held beyond a gap are given out.
    void Finish(std::int64_t timeUs, std::deque<CaptureItem>& out);

    // Room for a chunk's bytes: a chunk read before, given back, is used again,
    // so that a capture read chunk after chunk allocates none per packet.
    std::vector<std::uint8_t> Room();
    void GiveBack(std::vector<std::uint8_t> bytes);

  private:
    // A segment's data: in the packet at hand, or in a held copy.
    struct Piece {
        std::uint32_t sequence = 0;
        std::uint32_t length = 0;  // as sent; bytes may hold less
        std::uint8_t flags = 0;
        std::uint16_t urgentPointer = 0;
        std::span<const std::uint8_t> bytes;
    };

    struct Held {
        Piece piece;  // its bytes are `copy`
        std::vector<std::uint8_t> copy;
    };

    struct Flow {
        bool started = false;
        bool finished = false;
        std::uint32_t next = 0;                   // sequence number of the next byte to read
        std::optional<std::uint32_t> urgentByte;  // the byte the socket takes out of band
        std::vector<Held> held;                   // beyond a gap, in arrival order
        std::size_t heldBytes = 0;
        std::uint64_t missing = 0;  // lost before the next chunk
    };

    // client address, client port, server address
    using Key = std::tuple<std::uint32_t, std::uint16_t, std::uint32_t>;

    struct Conversation {
        std::optional<std::uint32_t> number;  // once it gave something out
        Flow flows[2];                        // by Direction
        std::list<Key>::iterator recent;      // its place in recent_
    };

    struct Context {
        Conversation& conversation;
        Direction direction;
        std::int64_t timeUs;
        std::deque<CaptureItem>& out;
    };

    Conversation& Find(const Key& key, bool opening, std::int64_t timeUs,
                       std::deque<CaptureItem>& out);
    void Segment(Context& c, Flow& flow, const Piece& segment);
    void Deliver(Context& c, Flow& flow, const Piece& segment);
    void DrainHeld(Context& c, Flow& flow);
    void SkipGap(Context& c, Flow& flow);
    std::uint32_t Number(Conversation& conversation);
    void Missing(Context& c, Flow& flow, std::uint32_t count);
    // Gives out what is held beyond gaps and forgets the conversation; a reader
    // is told it ended, with `why` as a note when there is one.
    void Close(const Key& key, std::int64_t timeUs, std::deque<CaptureItem>& out,
               const std::string& why = {});

    std::uint16_t port_;
    std::map<Key, Conversation> live_;
    // The conversation of the last segment, found again without a search:
    // segments come in runs of one conversation. Null when it has ended.
    std::map<Key, Conversation>::iterator last_{};
    bool lastValid_ = false;
    std::vector<std::vector<std::uint8_t>> spare_;  // given back, for Room()
    std::list<Key> recent_;                         // of live_, the most recently heard last
    std::uint32_t nextNumber_ = 0;
    std::size_t heldTotal_ = 0;  // over every flow
};

}  // namespace tidewell::record
