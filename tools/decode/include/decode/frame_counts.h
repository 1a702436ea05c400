// SPDX-License-Identifier: GPL-3.0-or-later
// --count: how many frames of each message type went each way, how many
// failures a full decode would report, and how many bytes were passed over in
// search of a marker, over every input; printed as one short table or one
// JSON object.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "record/record_types.h"

namespace tidewell::decode {

class FrameCounts {
  public:
    // Frames of hex or raw input have no direction: they count in the total only.
    enum class Way : std::uint8_t { ToTopside, FromTopside, None };
    static Way WayOf(record::Direction direction) {
        return direction == record::Direction::ToTopside ? Way::ToTopside : Way::FromTopside;
    }

    void Frame(std::uint16_t messageType, Way way) { ++Slot(messageType)[Index(way)]; }
    void Failure(Way way) { ++failures_[Index(way)]; }
    void Skipped(std::uint64_t bytes, Way way) { skipped_[Index(way)] += bytes; }

    // The table, a row per message type seen (in the order of their numbers),
    // then the failures and the bytes skipped; the columns of the two
    // directions only when anything counted had one.
    void AppendText(std::string& out) const;
    // {"frames":[{"type":41,"type_name":"status report","to_topside":0,
    // "from_topside":3,"total":3},...],"failures":{...},"bytes_skipped":{...}}
    void AppendJson(std::string& out) const;

  private:
    // Per way: the two directions, then the frames that had none.
    using Counts = std::array<std::uint64_t, 3>;
    static std::size_t Index(Way way) { return static_cast<std::size_t>(way); }
    Counts& Slot(std::uint16_t messageType);

    // Every message type's row, found by its number at once: the table of rows
    // stays as short as the types seen, whatever the input holds.
    std::vector<std::uint32_t> rowOf_;  // 0 for none, else the row's index + 1
    std::vector<std::pair<std::uint16_t, Counts>> rows_;
    Counts failures_{};
    Counts skipped_{};
};

}  // namespace tidewell::decode
