// SPDX-License-Identifier: GPL-3.0-or-later
// A past session's history, read from the console's session record (or from
// a capture of the link): the status reports the topside program sent, the
// commands the console sent, and the link changes the record notes, as the
// history would have held them live.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "console/history/history_model.h"

namespace tidewell {

// "" once `into` holds what the file holds; otherwise why nothing could be read.
// `port` is the topside program's port in a capture; a console record has no
// ports. Stops early once `cancelled` is set. A file cut short gives what it
// holds, and `cutShort` (when given) says where it ends.
std::string ReadRecordHistory(const std::string& path, StatusHistory& into,
                              std::uint16_t port = kTopsidePort,
                              const std::atomic<bool>* cancelled = nullptr,
                              std::string* cutShort = nullptr);

}  // namespace tidewell
