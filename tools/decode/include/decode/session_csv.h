// SPDX-License-Identifier: GPL-3.0-or-later
// --csv: a record's or capture's session as the two tables the console's
// history window exports, row for row: the status reports, and the events.
#pragma once

#include <cstdint>
#include <string>

namespace tidewell::decode {

struct SessionTables {
    std::string reports;  // the reports' CSV, header first
    std::string events;   // the events' CSV, header first
};

// "" once `tables` holds the session of the file at `path`; otherwise why not.
std::string ReadSessionTables(const std::string& path, std::uint16_t port, SessionTables& tables);

}  // namespace tidewell::decode
