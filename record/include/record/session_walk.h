// SPDX-License-Identifier: GPL-3.0-or-later
// A past session as its record (or a capture of its link) tells it, in the
// order it was written: the status reports the topside program sent, the
// commands the console sent (the status poll left out: the reports imply it),
// and the record's notes. The console's history of a record and the
// decoder's tables both come from this one walk.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "record/record_types.h"

namespace tidewell::record {

struct SessionVisitor {
    std::function<void(std::int64_t timeUs, std::span<const std::uint8_t> frame)> report;
    std::function<void(std::int64_t timeUs, std::span<const std::uint8_t> frame)> command;
    std::function<void(const RecordNote& note)> note;
    // Once, after the rest, when the file ends inside a block: where, and how
    // many frames were read before it.
    std::function<void(const std::string& why)> cut;
};

// "" once the file's session has been walked; otherwise why nothing could be
// read. A file cut short gives what it holds. `port` is the topside program's
// port in a capture (a console record has no ports). Stops early, with "", once
// `cancelled` is set.
std::string WalkSession(const std::string& path, std::uint16_t port, const SessionVisitor& visit,
                        const std::atomic<bool>* cancelled = nullptr);

}  // namespace tidewell::record
