// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/scenario.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstring>

#include "sim/faults.h"

namespace tidewell::sim {

namespace {

constexpr double kLongestScenarioS = 7 * 24 * 3600.0;
constexpr std::size_t kLargestFile = 1024 * 1024;

std::vector<std::string_view> Words(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t' || line[at] == '\r')) ++at;
        std::size_t end = at;
        while (end < line.size() && line[end] != ' ' && line[end] != '\t' && line[end] != '\r') {
            ++end;
        }
        if (end > at) words.push_back(line.substr(at, end - at));
        at = end;
    }
    return words;
}

std::optional<double> Decimal(std::string_view text) {
    double value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value, std::chars_format::fixed);
    if (text.empty() || ec != std::errc() || ptr != end || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

// A status word: decimal (with a sign) or 0x hex, anything a 32-bit word holds.
std::optional<std::int32_t> Word(std::string_view text) {
    std::int64_t value = 0;
    int base = 10;
    if (text.starts_with("0x") || text.starts_with("0X")) {
        text.remove_prefix(2);
        base = 16;
    }
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value, base);
    if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
    if (value < INT32_MIN || value > static_cast<std::int64_t>(UINT32_MAX)) return std::nullopt;
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

std::chrono::milliseconds Millis(double seconds) {
    return std::chrono::milliseconds(std::llround(seconds * 1000.0));
}

std::string Quoted(std::string_view text) {
    return "'" + std::string(text) + "'";
}

struct Reading {
    const char* event;
    const char* wants;  // what the value must be
    double low, high;
};

constexpr Reading kReadings[] = {
    {"supply", "volts from 0 to 100", 0, 100},
    {"bottle", "degrees C from -50 to 150", -50, 150},
    {"ambient", "degrees C from -50 to 150", -50, 150},
};

// Parses the words after the time into `event`; the reason when they are wrong.
std::optional<std::string> ParseEvent(const std::vector<std::string_view>& words,
                                      ScenarioEvent& event) {
    const std::string_view name = words[1];
    const auto nothingAfter = [&](std::size_t count) -> std::optional<std::string> {
        if (words.size() > count) return "unexpected " + Quoted(words[count]) + " after the event";
        return std::nullopt;
    };
    for (std::size_t i = 0; i < std::size(kReadings); ++i) {
        const Reading& reading = kReadings[i];
        if (name != reading.event) continue;
        event.action = static_cast<ScenarioAction>(i);  // Supply, Bottle, Ambient
        const std::string wants =
            std::string(reading.event) + " wants " + reading.wants + " or 'auto'";
        if (words.size() < 3) return wants;
        if (words[2] != "auto") {
            const auto value = Decimal(words[2]);
            if (!value || *value < reading.low || *value > reading.high) {
                return wants + ", not " + Quoted(words[2]);
            }
            event.value = value;
        }
        return nothingAfter(3);
    }
    if (name == "error" || name == "overflow") {
        event.action = name == "error" ? ScenarioAction::Error : ScenarioAction::Overflow;
        const std::string wants =
            std::string(name) + " wants a 32-bit word (decimal or 0x hex) or 'auto'";
        if (words.size() < 3) return wants;
        if (words[2] != "auto") {
            event.word = Word(words[2]);
            if (!event.word) return wants + ", not " + Quoted(words[2]);
        }
        return nothingAfter(3);
    }
    if (name == "fault") {
        event.action = ScenarioAction::Fault;
        if (words.size() < 3) return std::string("fault wants NAME[:PARAM], as --fault does");
        FaultSet check;
        if (std::string problem = check.Add(words[2]); !problem.empty()) return problem;
        event.fault = std::string(words[2]);
        if (words.size() == 3) return std::nullopt;
        if (words[3] != "for") return "unexpected " + Quoted(words[3]) + " after the fault";
        const auto seconds = words.size() > 4 ? Decimal(words[4]) : std::nullopt;
        if (!seconds || *seconds <= 0 || *seconds > kLongestScenarioS) {
            return "'for' wants seconds above 0" +
                   (words.size() > 4 ? ", not " + Quoted(words[4]) : std::string());
        }
        event.lasting = Millis(*seconds);
        return nothingAfter(5);
    }
    if (name == "silence") {
        event.action = ScenarioAction::Silence;
        const auto seconds = words.size() > 2 ? Decimal(words[2]) : std::nullopt;
        if (!seconds || *seconds <= 0 || *seconds > kLongestScenarioS) {
            return "silence wants seconds above 0" +
                   (words.size() > 2 ? ", not " + Quoted(words[2]) : std::string());
        }
        event.lasting = Millis(*seconds);
        return nothingAfter(3);
    }
    if (name == "drop") {
        event.action = ScenarioAction::Drop;
        return nothingAfter(2);
    }
    return "unknown event " + Quoted(name) +
           " (supply, bottle, ambient, error, overflow, fault, silence, drop)";
}

}  // namespace

std::optional<ScenarioProblem> ParseScenario(std::string_view text,
                                             std::vector<ScenarioEvent>& events) {
    events.clear();
    int number = 0;
    std::chrono::milliseconds previous{0};
    while (!text.empty()) {
        ++number;
        const std::size_t newline = text.find('\n');
        std::string_view line = text.substr(0, newline);
        text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
        if (const std::size_t hash = line.find('#'); hash != std::string_view::npos) {
            line = line.substr(0, hash);
        }
        const std::vector<std::string_view> words = Words(line);
        if (words.empty()) continue;

        ScenarioEvent event;
        event.line = number;
        const auto seconds = Decimal(words[0]);
        if (!seconds || *seconds < 0) {
            return ScenarioProblem{number, Quoted(words[0]) + " is not a time in seconds"};
        }
        if (*seconds > kLongestScenarioS) {
            return ScenarioProblem{number, "time " + std::string(words[0]) + " is beyond " +
                                               std::to_string(static_cast<int>(kLongestScenarioS)) +
                                               " s"};
        }
        event.at = Millis(*seconds);
        if (event.at < previous) {
            return ScenarioProblem{
                number, "time " + std::string(words[0]) + " comes before the event above it"};
        }
        previous = event.at;
        if (words.size() < 2) return ScenarioProblem{number, "an event is wanted after the time"};
        if (auto reason = ParseEvent(words, event)) return ScenarioProblem{number, *reason};
        for (std::size_t i = 1; i < words.size(); ++i) {
            if (i > 1) event.text += ' ';
            event.text += words[i];
        }
        events.push_back(std::move(event));
    }
    if (events.empty()) return ScenarioProblem{0, "no events"};
    return std::nullopt;
}

std::optional<std::string> LoadScenario(const std::string& path,
                                        std::vector<ScenarioEvent>& events) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return path + ": " + std::strerror(errno);
    std::string text;
    char chunk[16384];
    for (;;) {
        const ssize_t got = read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            const int error = errno;
            close(fd);
            return path + ": " + std::strerror(error);
        }
        if (got == 0) break;
        text.append(chunk, static_cast<std::size_t>(got));
        if (text.size() > kLargestFile) {
            close(fd);
            return path + ": larger than " + std::to_string(kLargestFile) + " bytes";
        }
    }
    close(fd);
    if (const auto problem = ParseScenario(text, events)) {
        return path + (problem->line > 0 ? ":" + std::to_string(problem->line) : "") + ": " +
               problem->reason;
    }
    return std::nullopt;
}

std::string ScenarioHelp() {
    return "Scenarios. --scenario FILE plays a timeline against the console: one event a\n"
           "line, '#' starts a comment, times in seconds (decimals allowed) from the first\n"
           "console connection, never going back. Events:\n"
           "    supply V|auto        supply volts in place of the model's, until 'auto'\n"
           "    bottle C|auto        bottle temperature, likewise\n"
           "    ambient C|auto       ambient temperature, likewise\n"
           "    error WORD|auto      error word (decimal or 0x hex), likewise\n"
           "    overflow WORD|auto   overflow word, likewise\n"
           "    fault NAME[:PARAM] [for S]   put on a fault of --fault (for S seconds)\n"
           "    silence S            send nothing for S seconds\n"
           "    drop                 reset the console's connection\n"
           "A bad file is refused before listening, with its line and the reason.\n";
}

}  // namespace tidewell::sim
