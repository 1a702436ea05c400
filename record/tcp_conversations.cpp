// SPDX-License-Identifier: GPL-3.0-or-later
#include "tcp_conversations.h"

#include <algorithm>
#include <string>
#include <utility>

namespace tidewell::record {

namespace {

// Out-of-order segments held per direction before the gap before them is given
// up as lost from the capture.
constexpr std::size_t kHeldSegments = 256;
// Either byte limit, or the segment count, ends the waiting for a gap; four flows at their own
// byte limit use up the total.
constexpr std::size_t kHeldBytes = 4 * 1024 * 1024;
constexpr std::size_t kHeldBytesInAll = 16 * 1024 * 1024;
// Conversations followed at once; past it the least recently heard is ended,
// so that a capture of many conversations never open costs what it holds.
constexpr std::size_t kLiveConversations = 1024;
// Chunks' room kept for use again: a few, none larger than a segment can be.
constexpr std::size_t kSpareChunks = 4;
constexpr std::size_t kLargestSpare = 64 * 1024;

// Where `a` stands from `b` in sequence space, across the wrap.
std::int64_t Distance(std::uint32_t a, std::uint32_t b) {
    // The difference wraps modulo 2^32 and is then read as signed: 5 from 4294967290 is 11, and
    // the reverse is -11. That holds only while the two are less than 2^31 apart.
    return static_cast<std::int32_t>(a - b);
}

const char* Towards(Direction direction) {
    return direction == Direction::ToTopside ? "to the topside program"
                                             : "from the topside program";
}

}  // namespace

void TcpConversations::Take(const TcpSegment& segment, std::int64_t timeUs,
                            std::deque<CaptureItem>& out) {
    const bool toServer = segment.destinationPort == port_;
    if (!toServer && segment.sourcePort != port_) return;
    // Client first whichever way the segment went, so both directions find the same conversation.
    const Key key =
        toServer ? Key{segment.sourceAddress, segment.sourcePort, segment.destinationAddress}
                 : Key{segment.destinationAddress, segment.destinationPort, segment.sourceAddress};
    const bool opening = (segment.flags & (kTcpSyn | kTcpAck)) == kTcpSyn;
    Conversation& conversation = Find(key, opening, timeUs, out);
    const Direction direction = toServer ? Direction::ToTopside : Direction::FromTopside;
    Flow& flow = conversation.flows[static_cast<int>(direction)];
    Context c{conversation, direction, timeUs, out};

    if (segment.flags & kTcpRst) {
        Close(key, timeUs, out);
        return;
    }
    // A SYN takes a sequence number itself: with sequence 1000 the data starts at 1001.
    const std::uint32_t first = segment.sequence + ((segment.flags & kTcpSyn) ? 1 : 0);
    // A capture may begin in mid-conversation: the first segment seen sets where reading starts,
    // and nothing before it is noted as missing.
    if (!flow.started) {
        flow.started = true;
        flow.next = first;
    }
    Segment(
        c, flow,
        Piece{first, segment.payloadLength, segment.flags, segment.urgentPointer, segment.payload});
    if (segment.flags & kTcpFin) flow.finished = true;
    if (conversation.flows[0].finished && conversation.flows[1].finished) {
        Close(key, timeUs, out);
    }
}

std::vector<std::uint8_t> TcpConversations::Room() {
    if (spare_.empty()) return {};
    std::vector<std::uint8_t> room = std::move(spare_.back());
    spare_.pop_back();
    room.clear();
    return room;
}

void TcpConversations::GiveBack(std::vector<std::uint8_t> bytes) {
    if (spare_.size() < kSpareChunks && bytes.capacity() <= kLargestSpare) {
        spare_.push_back(std::move(bytes));
    }
}

TcpConversations::Conversation& TcpConversations::Find(const Key& key, bool opening,
                                                       std::int64_t timeUs,
                                                       std::deque<CaptureItem>& out) {
    // The last conversation is already at the end of recent_, so the shortcut need not move it. An
    // opening segment goes the long way, as it may have to replace the conversation.
    if (lastValid_ && last_->first == key && !opening) return last_->second;
    auto found = live_.find(key);
    // A new connection on the same ports after the last one's data: a conversation of its own.
    if (found != live_.end() && opening && found->second.number) {
        Close(key, timeUs, out);
        found = live_.end();
    }
    if (found == live_.end()) {
        if (live_.size() >= kLiveConversations) {
            Close(recent_.front(), timeUs, out,
                  "ended unfinished: more than " + std::to_string(kLiveConversations) +
                      " conversations open at once");
        }
        found = live_.emplace(key, Conversation{}).first;
        // Map and list iterators stay valid while other entries come and go, so this place can be
        // stored in the conversation, and the map's in last_.
        found->second.recent = recent_.insert(recent_.end(), key);
    } else {
        recent_.splice(recent_.end(), recent_, found->second.recent);
    }
    last_ = found;
    lastValid_ = true;
    return found->second;
}

void TcpConversations::Segment(Context& c, Flow& flow, const Piece& segment) {
    // The socket takes the byte before the urgent pointer out of the stream.
    if ((segment.flags & kTcpUrg) && segment.urgentPointer > 0) {
        // With sequence 1000 and pointer 5 the urgent byte is 1004. One already passed, as in a
        // retransmission, is ignored.
        const std::uint32_t urgent = segment.sequence + segment.urgentPointer - 1;
        if (Distance(urgent, flow.next) >= 0) flow.urgentByte = urgent;
    }
    // Comes after the urgent check, as a segment without data can still announce an urgent byte.
    if (segment.length == 0) return;
    if (Distance(segment.sequence, flow.next) > 0) {
        const std::size_t size = segment.bytes.size();
        const bool room = flow.held.size() < kHeldSegments && flow.heldBytes + size <= kHeldBytes &&
                          heldTotal_ + size <= kHeldBytesInAll;
        if (room) {
            flow.heldBytes += size;
            heldTotal_ += size;
            Held& held = flow.held.emplace_back(Held{
                segment, std::vector<std::uint8_t>(segment.bytes.begin(), segment.bytes.end())});
            // The span must point into this entry's own copy, since the original points into the
            // packet at hand. Moving a Held keeps the vector's buffer and so the span; copying one
            // would leave the span on the old buffer.
            held.piece.bytes = held.copy;
            return;
        }
        // No room: the first gap is given up and the segment tried again. Each round takes at
        // least one held segment out, so the recursion ends.
        if (!flow.held.empty()) {
            SkipGap(c, flow);
            Segment(c, flow, segment);
            return;
        }
        // Nothing of this flow is held and there is still no room, for instance because other
        // flows use up the total: the gap is skipped right up to this segment.
        Missing(c, flow, static_cast<std::uint32_t>(Distance(segment.sequence, flow.next)));
        flow.next = segment.sequence;
    }
    Deliver(c, flow, segment);
    DrainHeld(c, flow);
}

// Expects a segment that starts at or before flow.next, and gives out only the part not read yet:
// with next at 1100, a segment of 150 bytes at 1000 skips 100, gives out 50 and moves next to
// 1150.
void TcpConversations::Deliver(Context& c, Flow& flow, const Piece& segment) {
    const std::int64_t skip = Distance(flow.next, segment.sequence);
    if (skip >= segment.length) return;  // all of it read already: a retransmission
    const std::uint32_t start = flow.next;
    const std::size_t from = static_cast<std::size_t>(skip);
    StreamChunk chunk{.timeUs = c.timeUs,
                      .direction = c.direction,
                      .conversation = Number(c.conversation),
                      .bytes = Room()};
    if (from < segment.bytes.size()) {
        chunk.bytes.assign(segment.bytes.begin() + static_cast<std::ptrdiff_t>(from),
                           segment.bytes.end());
    }
    // Moves by the length sent, not the bytes captured, so a cut segment does not look like a gap
    // to the next one.
    flow.next = segment.sequence + segment.length;
    if (flow.urgentByte && Distance(*flow.urgentByte, start) >= 0 &&
        Distance(*flow.urgentByte, flow.next) < 0) {
        const auto index = static_cast<std::size_t>(Distance(*flow.urgentByte, start));
        if (index < chunk.bytes.size()) {
            chunk.bytes.erase(chunk.bytes.begin() + static_cast<std::ptrdiff_t>(index));
        }
        // Cleared even when the byte itself was not captured: the stream has passed it.
        flow.urgentByte.reset();
    }
    // A capture cut to its snap length holds less of a segment than was sent.
    const std::size_t wanted = segment.length - from;
    const std::size_t held = segment.bytes.size() > from ? segment.bytes.size() - from : 0;
    // Of 1460 bytes sent and 96 captured, with none skipped, 1364 are lost.
    const std::size_t lost = wanted - std::min(held, wanted);
    if (!chunk.bytes.empty()) {
        chunk.missingBefore = std::exchange(flow.missing, 0);
        c.out.emplace_back(std::move(chunk));
    }
    // Comes after the chunk went out, because the lost bytes follow it and count towards the next
    // chunk's missingBefore.
    if (lost > 0) Missing(c, flow, static_cast<std::uint32_t>(lost));
}

void TcpConversations::DrainHeld(Context& c, Flow& flow) {
    for (bool delivered = true; delivered && !flow.held.empty();) {
        delivered = false;
        for (auto it = flow.held.begin(); it != flow.held.end(); ++it) {
            if (Distance(it->piece.sequence, flow.next) > 0) continue;
            // Moved out before the erase, which would destroy it; the sizes are read from the
            // moved copy. The scan then starts over, since flow.next may have moved and an earlier
            // arrival may fit now.
            const Held segment = std::move(*it);
            flow.heldBytes -= segment.copy.size();
            heldTotal_ -= segment.copy.size();
            flow.held.erase(it);
            Deliver(c, flow, segment.piece);
            delivered = true;
            break;
        }
    }
}

// The bytes before the earliest held segment never came: they are noted as
// missing and reading goes on after them.
void TcpConversations::SkipGap(Context& c, Flow& flow) {
    if (flow.held.empty()) return;
    // Compared by distance, so a segment before the wrap comes ahead of one after it.
    const auto earliest =
        std::min_element(flow.held.begin(), flow.held.end(), [&](const Held& a, const Held& b) {
            return Distance(a.piece.sequence, b.piece.sequence) < 0;
        });
    Missing(c, flow, static_cast<std::uint32_t>(Distance(earliest->piece.sequence, flow.next)));
    flow.next = earliest->piece.sequence;
    DrainHeld(c, flow);
}

// Conversations are numbered as they first give something out, so that one
// with no bytes (a refused connect, a late ACK) takes no number.
std::uint32_t TcpConversations::Number(Conversation& conversation) {
    // 0 is a valid number, so the test is whether one is set, not its value.
    if (!conversation.number) conversation.number = nextNumber_++;
    return *conversation.number;
}

void TcpConversations::Missing(Context& c, Flow& flow, std::uint32_t count) {
    flow.missing += count;
    c.out.emplace_back(
        RecordNote{.timeUs = c.timeUs,
                   .text = std::to_string(count) + (count == 1 ? " byte " : " bytes ") +
                           Towards(c.direction) + " missing from the capture (conversation " +
                           std::to_string(Number(c.conversation)) + ")"});
}

void TcpConversations::Close(const Key& key, std::int64_t timeUs, std::deque<CaptureItem>& out,
                             const std::string& why) {
    const auto found = live_.find(key);
    if (found == live_.end()) return;
    Conversation& conversation = found->second;
    for (const Direction direction : {Direction::ToTopside, Direction::FromTopside}) {
        Flow& flow = conversation.flows[static_cast<int>(direction)];
        Context c{conversation, direction, timeUs, out};
        while (!flow.held.empty()) SkipGap(c, flow);
    }
    // Checked after the held segments went out, as that may have given the conversation its
    // number. Without one the reader never heard of it and is told of no end.
    if (conversation.number) {
        if (!why.empty()) {
            out.emplace_back(RecordNote{
                .timeUs = timeUs,
                .text = "conversation " + std::to_string(*conversation.number) + " " + why});
        }
        out.emplace_back(ConversationEnd{.timeUs = timeUs, .conversation = *conversation.number});
    }
    // key can refer to this very list node, as when a caller passes recent_.front(), so it must
    // not be read after this line.
    recent_.erase(conversation.recent);
    if (lastValid_ && last_ == found) lastValid_ = false;
    live_.erase(found);
}

void TcpConversations::Finish(std::int64_t timeUs, std::deque<CaptureItem>& out) {
    while (!recent_.empty()) Close(recent_.front(), timeUs, out);
}

}  // namespace tidewell::record
