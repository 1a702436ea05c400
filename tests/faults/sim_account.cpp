// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim_account.h"

#include <cstdio>

namespace tidewell::test {

namespace {

constexpr std::int64_t kDayMs = 24LL * 60 * 60 * 1000;

bool StartsWith(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

// "12:34:56.789  text": the stamp in milliseconds of the day and the text.
bool SplitStamp(const std::string& line, std::int64_t& dayMs, std::string& text) {
    int hours = 0, minutes = 0, seconds = 0, millis = 0, used = 0;
    // %n stores how many characters were read and does not add to the count of 4. Requiring 12
    // turns away stamps with missing digits: "1:02:03.4" yields four numbers but only 9
    // characters.
    if (std::sscanf(line.c_str(), "%2d:%2d:%2d.%3d%n", &hours, &minutes, &seconds, &millis,
                    &used) != 4 ||
        used != 12) {
        return false;
    }
    // 12:34:56.789 is 754 minutes, then 45296 seconds, then 45296789 ms.
    dayMs = ((hours * 60LL + minutes) * 60 + seconds) * 1000 + millis;
    // Skips however many blanks follow the stamp. A stamp with nothing after it is still valid and
    // gives an empty text.
    const std::size_t start = line.find_first_not_of(' ', 12);
    text = start == std::string::npos ? std::string() : line.substr(start);
    return true;
}

// The text of a line with or without its stamp.
std::string Body(const std::string& line) {
    std::int64_t dayMs = 0;
    std::string text;
    return SplitStamp(line, dayMs, text) ? text : line;
}

// Expects the text without its stamp. The prefixes are tested at the start only, which keeps
// "disconnected  connection " from passing as "connected  connection ". The status request has to
// match as a whole.
SimEventKind KindOf(const std::string& text) {
    if (StartsWith(text, "listening on ")) return SimEventKind::Listening;
    if (StartsWith(text, "connected  connection ")) return SimEventKind::Connected;
    if (StartsWith(text, "disconnected  connection ")) return SimEventKind::Disconnected;
    if (StartsWith(text, "fault ")) return SimEventKind::Fault;
    if (text == "rx  status request") return SimEventKind::StatusRequest;
    if (text.find(" lines not shown") != std::string::npos) return SimEventKind::LinesMissed;
    return SimEventKind::Other;
}

}  // namespace

// This and the three tests below take a raw line and go through KindOf, so a wait on live output
// and the parsed account agree on what a line is.
bool IsConnectedLine(const std::string& line) {
    return KindOf(Body(line)) == SimEventKind::Connected;
}
bool IsDisconnectedLine(const std::string& line) {
    return KindOf(Body(line)) == SimEventKind::Disconnected;
}
bool IsStatusRequestLine(const std::string& line) {
    return KindOf(Body(line)) == SimEventKind::StatusRequest;
}
bool IsListeningLine(const std::string& line) {
    return KindOf(Body(line)) == SimEventKind::Listening;
}

std::vector<SimEvent> ParseSimAccount(const std::vector<OutputLine>& lines) {
    std::vector<SimEvent> events;
    std::int64_t previousDayMs = -1;
    // Grows by one day at each midnight. After 23:59:59.900 (86399900) a stamp of 00:00:00.100
    // (100) is more than half a day back, so it becomes 86400100 and the gap is 200 ms. A smaller
    // step back is not taken for midnight.
    std::int64_t dayOffset = 0;
    for (const OutputLine& line : lines) {
        SimEvent event;
        std::int64_t dayMs = 0;
        // A line without a stamp has no place in time and is dropped.
        if (!SplitStamp(line.text, dayMs, event.text)) continue;
        // A run that passes midnight carries on counting.
        if (previousDayMs >= 0 && dayMs + kDayMs / 2 < previousDayMs) dayOffset += kDayMs;
        previousDayMs = dayMs;
        event.simMs = dayMs + dayOffset;
        event.seen = line.seen;
        event.kind = KindOf(event.text);
        events.push_back(std::move(event));
    }
    return events;
}

// Expects the events in the order they happened. `open` tells whether the last entry is still up;
// events outside a connection are ignored, which also keeps back() off an empty vector.
std::vector<Connection> Connections(const std::vector<SimEvent>& events) {
    std::vector<Connection> connections;
    bool open = false;
    for (const SimEvent& event : events) {
        switch (event.kind) {
            case SimEventKind::Connected:
                // The disconnect time starts empty and stays so for a link that is still up when
                // the account ends.
                connections.push_back({event.simMs, std::nullopt, {}, {}, {}});
                open = true;
                break;
            case SimEventKind::Disconnected:
                if (open) {
                    connections.back().disconnectedMs = event.simMs;
                    // The reason is whatever follows the first ": "; without one, endReason stays
                    // empty.
                    const std::size_t colon = event.text.find(": ");
                    if (colon != std::string::npos) {
                        connections.back().endReason = event.text.substr(colon + 2);
                    }
                }
                open = false;
                break;
            case SimEventKind::StatusRequest:
                if (open) connections.back().requestsMs.push_back(event.simMs);
                break;
            case SimEventKind::Fault:
                if (open) connections.back().faultsMs.push_back(event.simMs);
                break;
            default:
                break;
        }
    }
    return connections;
}

// A disconnect at 5000 and the next connect at 6040 give 1040. Writing i + 1 < size() avoids the
// wrap of size() - 1 on an empty list.
std::vector<std::int64_t> ReconnectDelays(const std::vector<Connection>& connections) {
    std::vector<std::int64_t> delays;
    for (std::size_t i = 0; i + 1 < connections.size(); ++i) {
        if (connections[i].disconnectedMs) {
            delays.push_back(connections[i + 1].connectedMs - *connections[i].disconnectedMs);
        }
    }
    return delays;
}

std::vector<std::int64_t> RequestGaps(const std::vector<Connection>& connections,
                                      std::int64_t leftoverWindowMs) {
    std::vector<std::int64_t> gaps;
    for (const Connection& connection : connections) {
        // Starts afresh for each connection, so no gap spans a reconnection.
        std::optional<std::int64_t> previous;
        for (std::int64_t at : connection.requestsMs) {
            // Only requests before the first counted one can be skipped. For a connect at 10000, a
            // window of 150 and requests at 10040, 12100 and 14300, the first is left out and the
            // one gap is 2200.
            if (!previous && at - connection.connectedMs <= leftoverWindowMs) continue;
            if (previous) gaps.push_back(at - *previous);
            previous = at;
        }
    }
    return gaps;
}

}  // namespace tidewell::test
