// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/scenario.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "protocol/sonar_message.h"
#include "sim/faults.h"

namespace tidewell::sim {

namespace {

// Turns scenario text, timed events and 'when' rules that react to commands, into checked
// structures, or into the first problem found with its line and reason. ParseScenario cuts the
// text into lines and words and hands rules to ParseRule and timed events to ParseEvent. ParseRule
// and ParseInstructorLine call ParseEvent too, so files, rules and typed lines share one event
// grammar. HeardFrom and Matches are the other half: they set a received command against a rule's
// pattern. LoadScenario reads the file, up to a size limit, and puts its path before the message.
constexpr double kLongestScenarioS = 7 * 24 * 3600.0;
constexpr std::size_t kLargestFile = 1024 * 1024;

// The words are views into the line, so its text must outlive them. A carriage return counts as a
// blank, which lets files with CRLF line ends parse like others.
std::vector<std::string_view> Words(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t' || line[at] == '\r')) ++at;
        std::size_t end = at;
        while (end < line.size() && line[end] != ' ' && line[end] != '\t' && line[end] != '\r') {
            ++end;
        }
        // Blanks at the end of the line leave end equal to at, and there is no word to add.
        if (end > at) words.push_back(line.substr(at, end - at));
        at = end;
    }
    return words;
}

// Does not depend on the locale, and the whole text has to be a number: '1.5' passes, while
// '1.5s', '1e3' and '+2' are refused.
std::optional<double> Decimal(std::string_view text) {
    double value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value, std::chars_format::fixed);
    // from_chars also reads 'inf' and 'nan'. NaN must stop here, because the callers' range tests
    // with < and > would let it through.
    if (text.empty() || ec != std::errc() || ptr != end || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

// A status word: decimal (with a sign) or 0x hex, anything a 32-bit word holds.
std::optional<std::int32_t> Word(std::string_view text) {
    // Wide enough to hold both a negative 32-bit value and an unsigned one above INT32_MAX until
    // the range is tested.
    std::int64_t value = 0;
    int base = 10;
    if (text.starts_with("0x") || text.starts_with("0X")) {
        text.remove_prefix(2);
        base = 16;
        // from_chars takes a minus sign in any base; a word in hex has none.
        if (text.starts_with('-') || text.starts_with('+')) return std::nullopt;
    }
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value, base);
    // A bare '0x' has lost its prefix by now and fails as empty.
    if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
    if (value < INT32_MIN || value > static_cast<std::int64_t>(UINT32_MAX)) return std::nullopt;
    // Keeps the 32 bits and lets the upper half turn negative: 0xFFFFFFFF and 4294967295 both
    // become -1.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

// Rounds to the nearest millisecond: 1.2346 s gives 1235 ms, and 0.0004 s gives 0. The callers
// hold seconds to a week first, so the product is far from overflowing.
std::chrono::milliseconds Millis(double seconds) {
    return std::chrono::milliseconds(std::llround(seconds * 1000.0));
}

// A word of the input as a message shows it: a long one cut, so that a
// mistaken paste does not fill the screen.
constexpr std::size_t kLongestQuoted = 40;

std::string Cut(std::string_view text) {
    if (text.size() > kLongestQuoted) return std::string(text.substr(0, kLongestQuoted)) + "...";
    return std::string(text);
}

std::string Quoted(std::string_view text) {
    return "'" + Cut(text) + "'";
}

// A reading that a scenario can override. The bounds are themselves allowed, and they hold for a
// plain value as well as for the end of a ramp.
struct Reading {
    const char* event;
    const char* wants;  // what the value must be
    double low, high;
};

// The order matters: ParseEvent casts a row's index to ScenarioAction, so the rows must follow the
// first values of that enum.
constexpr Reading kReadings[] = {
    {"supply", "volts from 0 to 100", 0, 100},
    {"bottle", "degrees C from -50 to 150", -50, 150},
    {"ambient", "degrees C from -50 to 150", -50, 150},
};

// Seconds above 0 and within a week: the length of a fault, a silence, a ramp
// or a rule's delay.
std::optional<std::chrono::milliseconds> Lasting(std::span<const std::string_view> words,
                                                 std::size_t at, const std::string& what,
                                                 std::string& reason) {
    // The index may lie past the last word; the message then leaves out its 'not ...' part, having
    // nothing to quote.
    const auto seconds = words.size() > at ? Decimal(words[at]) : std::nullopt;
    if (!seconds || *seconds <= 0 || *seconds > kLongestScenarioS) {
        reason = what + " wants seconds above 0" +
                 (words.size() > at ? ", not " + Quoted(words[at]) : std::string());
        return std::nullopt;
    }
    return Millis(*seconds);
}

// Parses an event from its name on into `event`; the reason when it is wrong.
std::optional<std::string> ParseEvent(std::span<const std::string_view> words,
                                      ScenarioEvent& event) {
    // There must be at least one word; ParseScenario, ParseRule and ParseInstructorLine each check
    // this before they call.
    const std::string_view name = words[0];
    // Closes an event form that takes count words: a word at that index is one too many. Its empty
    // result is also ParseEvent's own sign of success.
    const auto nothingAfter = [&](std::size_t count) -> std::optional<std::string> {
        if (words.size() > count) return "unexpected " + Quoted(words[count]) + " after the event";
        return std::nullopt;
    };
    std::string reason;
    for (std::size_t i = 0; i < std::size(kReadings); ++i) {
        const Reading& reading = kReadings[i];
        if (name != reading.event) continue;
        event.action = static_cast<ScenarioAction>(i);  // Supply, Bottle, Ambient
        const std::string wants =
            std::string(reading.event) + " wants " + reading.wants + ", 'ramp' or 'auto'";
        if (words.size() < 2) return wants;
        const bool ramp = words[1] == "ramp";
        // In 'supply 24' the value is words[1]; in 'supply ramp 24 over 10' it is words[2], with
        // 'over' at 3 and the seconds at 4.
        const std::size_t valueAt = ramp ? 2 : 1;
        // A plain 'auto' skips this block and leaves event.value unset. 'ramp auto' enters it and
        // is refused, since 'auto' is not a number.
        if (ramp || words[1] != "auto") {
            const auto value = words.size() > valueAt ? Decimal(words[valueAt]) : std::nullopt;
            if (!value || *value < reading.low || *value > reading.high) {
                return wants +
                       (words.size() > valueAt ? ", not " + Quoted(words[valueAt]) : std::string());
            }
            event.value = value;
        }
        if (!ramp) return nothingAfter(2);
        if (words.size() < 4 || words[3] != "over") {
            return std::string(reading.event) + " ramp wants 'over S' after the value";
        }
        event.ramp = Lasting(words, 4, "'over'", reason);
        if (!event.ramp) return reason;
        return nothingAfter(5);
    }
    if (name == "error" || name == "overflow") {
        event.action = name == "error" ? ScenarioAction::Error : ScenarioAction::Overflow;
        const std::string wants =
            std::string(name) + " wants a 32-bit word (decimal or 0x hex) or 'auto'";
        if (words.size() < 2) return wants;
        // As with the readings, 'auto' is told by a value left unset, so that it differs from a
        // word of 0.
        if (words[1] != "auto") {
            event.word = Word(words[1]);
            if (!event.word) return wants + ", not " + Quoted(words[1]);
        }
        return nothingAfter(2);
    }
    if (name == "fault") {
        if (words.size() >= 2 && words[1] == "off") {
            event.action = ScenarioAction::FaultOff;
            // With no name given, event.fault stays empty, which stands for ending all the
            // scenario's faults, as the help text has it.
            if (words.size() >= 3) {
                if (FindFault(words[2]) == nullptr) return "unknown fault " + Quoted(words[2]);
                event.fault = std::string(words[2]);
            }
            return nothingAfter(3);
        }
        event.action = ScenarioAction::Fault;
        if (words.size() < 2) return std::string("fault wants NAME[:PARAM] or 'off'");
        // The name checked here, so that a long one is cut in the message.
        if (const std::string_view faultName = words[1].substr(0, words[1].find(':'));
            FindFault(faultName) == nullptr) {
            return "unknown fault " + Quoted(faultName);
        }
        // A set used just for its check: Add reports a bad parameter now, with the line at hand,
        // and the text of the fault is what the event keeps.
        FaultSet check;
        if (std::string problem = check.Add(words[1]); !problem.empty()) return problem;
        event.fault = std::string(words[1]);
        // Without 'for', event.lasting stays unset and the fault has no end of its own.
        if (words.size() == 2) return std::nullopt;
        if (words[2] != "for") return "unexpected " + Quoted(words[2]) + " after the fault";
        event.lasting = Lasting(words, 3, "'for'", reason);
        if (!event.lasting) return reason;
        return nothingAfter(4);
    }
    if (name == "silence") {
        event.action = ScenarioAction::Silence;
        event.lasting = Lasting(words, 1, "silence", reason);
        if (!event.lasting) return reason;
        return nothingAfter(2);
    }
    if (name == "drop") {
        event.action = ScenarioAction::Drop;
        return nothingAfter(1);
    }
    return "unknown event " + Quoted(name) +
           " (supply, bottle, ambient, error, overflow, fault, silence, drop)";
}

// Puts one space between words, so tabs and runs of blanks from the input do not reach the text
// kept with an event or rule.
std::string Joined(std::span<const std::string_view> words) {
    std::string text;
    for (const std::string_view word : words) {
        if (!text.empty()) text += ' ';
        text += word;
    }
    return text;
}

// What a rule's command may name, in the order its values are written.
enum class Field { Subsystem, Channel, Word, Metres };

// A command that a rule can wait for. The fields say what each argument means by its place, and
// their number is the most arguments a rule may give; fewer are allowed.
struct RuleCommand {
    const char* name;
    std::uint16_t type;
    std::vector<Field> fields;
    const char* synopsis;
};

// Built on the first call and shared by later ones. ParseRule compares iterators from separate
// calls, which is valid because they refer to the same vector.
const std::vector<RuleCommand>& RuleCommands() {
    static const std::vector<RuleCommand> commands{
        {"sonar", kPingType, {Field::Subsystem, Field::Word}, "sonar SUB 0|1"},
        {"range", kRangeType, {Field::Subsystem, Field::Metres}, "range SUB M"},
        {"power",
         kPowerType,
         {Field::Subsystem, Field::Channel, Field::Word},
         "power SUB CHANNEL P"},
        {"trigger", kTriggerType, {Field::Subsystem, Field::Word}, "trigger SUB N"},
        {"coupling", kCouplingType, {Field::Subsystem, Field::Word}, "coupling SUB SUB2"},
        {"recording", kRecordType, {Field::Word}, "recording 0|1"},
        {"reset", kResetType, {Field::Subsystem}, "reset SUB"},
        {"clock", kTimeType, {}, "clock"},
        {"nmea", kNmeaOuterType, {}, "nmea"},
        {"status", kStatusRequestType, {}, "status"},
    };
    return commands;
}

// Decimal only, unlike Word. The result is 64 bits wide, so the caller can test it against the
// range of a field before narrowing it.
std::optional<std::int64_t> Integer(std::string_view text) {
    std::int64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
    return value;
}

// Parses "COMMAND [ARGS] [once] then EVENT [after S]" into `rule`.
std::optional<std::string> ParseRule(std::span<const std::string_view> words, ScenarioRule& rule) {
    std::size_t then = 0;
    while (then < words.size() && words[then] != "then") ++then;
    // The first 'then' is the divider; the words before it are the condition and those after it
    // the event.
    if (then == words.size()) return std::string("a rule wants 'then EVENT'");
    auto condition = words.first(then);
    // 'once' counts as such just before 'then', and is removed before the arguments are read:
    // 'reset 0 once' becomes 'reset 0'.
    if (!condition.empty() && condition.back() == "once") {
        rule.once = true;
        condition = condition.first(condition.size() - 1);
    }
    // Gathered before the checks, since both the message for a missing command and the one for an
    // unknown command list the names.
    std::string names;
    for (const RuleCommand& command : RuleCommands()) {
        names += std::string(names.empty() ? "" : ", ") + command.name;
    }
    if (condition.empty()) return "'when' wants a command (" + names + ")";
    const auto command = std::find_if(RuleCommands().begin(), RuleCommands().end(),
                                      [&](const RuleCommand& c) { return condition[0] == c.name; });
    if (command == RuleCommands().end()) {
        return "unknown command " + Quoted(condition[0]) + " (" + names + ")";
    }
    rule.pattern.type = command->type;
    const auto values = condition.subspan(1);
    // This bound keeps the index into command->fields valid in the loop below. Too few values are
    // no error: the fields left out stay unset, and Matches accepts whatever the command has
    // there.
    if (values.size() > command->fields.size()) {
        return "unexpected " + Quoted(values[command->fields.size()]) + " after '" +
               command->synopsis + "'";
    }
    for (std::size_t i = 0; i < values.size(); ++i) {
        // Leaves the field unset, but its place is still counted: in 'power * 1 50' the 1 is the
        // channel and the 50 the word.
        if (values[i] == "*") continue;
        const auto number = Integer(values[i]);
        const std::string wrong = Quoted(values[i]) + " does not fit '" + command->synopsis + "'";
        switch (command->fields[i]) {
            case Field::Subsystem: {
                const bool known =
                    number && (*number == kSubBottom || *number == kLowFrequencySidescan ||
                               *number == kHighFrequencySidescan ||
                               (*number == kTopsideProgram && command->type == kResetType));
                if (!known) return wrong + ": SUB is 21, 20 or 0 (255 for reset)";
                // The values let through are at most 255, so the cast to one byte loses nothing.
                rule.pattern.subsystem = static_cast<std::uint8_t>(*number);
                break;
            }
            case Field::Channel:
                if (!number || *number < 0 || *number > 255) return wrong;
                rule.pattern.channel = static_cast<std::uint8_t>(*number);
                break;
            case Field::Word:
                if (!number || *number < INT32_MIN || *number > INT32_MAX) return wrong;
                rule.pattern.word = static_cast<std::int32_t>(*number);
                break;
            case Field::Metres:
                // The limits are divided rather than the number multiplied, so the test comes
                // before the product. The largest value, 2147483, gives 2147483000, which still
                // fits 32 bits.
                if (!number || *number < INT32_MIN / 1000 || *number > INT32_MAX / 1000) {
                    return wrong;
                }
                // The pattern holds thousandths of a metre: 'range 0 50' waits for the word 50000.
                rule.pattern.word = static_cast<std::int32_t>(*number * 1000);
                break;
        }
    }
    auto action = words.subspan(then + 1);
    // The delay belongs to the rule, so it is taken off before ParseEvent sees the words: 'fault
    // reset for 5 after 2' leaves 'fault reset for 5'. In 'drop after' the seconds are missing,
    // 'after' is not second to last, and ParseEvent refuses it as an unexpected word.
    if (action.size() >= 2 && action[action.size() - 2] == "after") {
        std::string reason;
        rule.after = Lasting(action, action.size() - 1, "'after'", reason);
        if (!rule.after) return reason;
        action = action.first(action.size() - 2);
    }
    if (action.empty()) return std::string("an event is wanted after 'then'");
    if (auto reason = ParseEvent(action, rule.event)) return reason;
    // The event's text leaves out the delay, while the rule's text holds the whole rule after
    // 'when'.
    rule.event.text = Joined(action);
    rule.text = Joined(words);
    return std::nullopt;
}

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

}  // namespace

HeardCommand HeardFrom(std::span<const std::uint8_t> frame) {
    const SonarHeader header = ReadHeader(frame);
    HeardCommand heard{header.messageType, header.subsystem, header.channel, std::nullopt};
    // The word is the first four bytes after the header. A shorter frame leaves it empty, which is
    // not the same as a word of 0.
    if (frame.size() >= kHeaderSize + 4) {
        heard.word = static_cast<std::int32_t>(ReadWord(frame, kHeaderSize));
    }
    return heard;
}

// A field unset in the pattern matches whatever was heard. A word set in the pattern does not
// match a command without one, because an empty optional differs from one that holds a value.
bool Matches(const CommandPattern& pattern, const HeardCommand& command) {
    return pattern.type == command.type &&
           (!pattern.subsystem || *pattern.subsystem == command.subsystem) &&
           (!pattern.channel || *pattern.channel == command.channel) &&
           (!pattern.word || pattern.word == command.word);
}

// An empty result means success. The scenario is cleared first and filled line by line, so after a
// problem it holds the part read before the bad line and is not to be played.
std::optional<ScenarioProblem> ParseScenario(std::string_view text, Scenario& scenario) {
    scenario = {};
    // Some editors put this mark at the start of a file; left there, it would become part of the
    // first word.
    if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
    int number = 0;
    std::chrono::milliseconds previous{0};
    while (!text.empty()) {
        // Blank lines and comments are counted too, so the number agrees with what an editor
        // shows.
        ++number;
        const std::size_t newline = text.find('\n');
        std::string_view line = text.substr(0, newline);
        // A last line without a newline was taken whole above; emptying the text here ends the
        // loop.
        text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
        // Cut before the line is split, so a '#' inside a word starts a comment as well:
        // 'drop#now' reads as 'drop'.
        if (const std::size_t hash = line.find('#'); hash != std::string_view::npos) {
            line = line.substr(0, hash);
        }
        const std::vector<std::string_view> words = Words(line);
        if (words.empty()) continue;

        if (words[0] == "when") {
            ScenarioRule rule;
            rule.line = number;
            rule.event.line = number;
            if (auto reason = ParseRule(std::span(words).subspan(1), rule)) {
                return ScenarioProblem{number, *reason};
            }
            scenario.rules.push_back(std::move(rule));
            // A rule has no time and leaves `previous` alone, so rules may stand anywhere among
            // the events.
            continue;
        }
        ScenarioEvent event;
        event.line = number;
        const auto seconds = Decimal(words[0]);
        if (!seconds || *seconds < 0) {
            return ScenarioProblem{number, Quoted(words[0]) + " is not a time in seconds"};
        }
        if (*seconds > kLongestScenarioS) {
            return ScenarioProblem{number, "time " + Cut(words[0]) + " is beyond " +
                                               std::to_string(static_cast<int>(kLongestScenarioS)) +
                                               " s"};
        }
        event.at = Millis(*seconds);
        // Compared after rounding to milliseconds, and equal times are allowed: events that share
        // a time stay in the order of the file.
        if (event.at < previous) {
            return ScenarioProblem{number,
                                   "time " + Cut(words[0]) + " comes before the event above it"};
        }
        previous = event.at;
        if (words.size() < 2) return ScenarioProblem{number, "an event is wanted after the time"};
        const auto rest = std::span(words).subspan(1);
        if (auto reason = ParseEvent(rest, event)) return ScenarioProblem{number, *reason};
        event.text = Joined(rest);
        scenario.events.push_back(std::move(event));
    }
    if (scenario.events.empty() && scenario.rules.empty()) {
        return ScenarioProblem{0, "no events or rules"};
    }
    return std::nullopt;
}

// A blank line is not an error: the result is empty and parsed keeps its default kind, so success
// alone does not mean there is something to do. Unlike in a scenario file, '#' starts no comment
// here.
std::optional<std::string> ParseInstructorLine(std::string_view line, InstructorLine& parsed) {
    parsed = {};
    const std::vector<std::string_view> words = Words(line);
    if (words.empty()) return std::nullopt;
    using Kind = InstructorLine::Kind;
    const std::pair<std::string_view, Kind> plain[] = {{"pause", Kind::Pause},
                                                       {"resume", Kind::Resume},
                                                       {"status", Kind::Status},
                                                       {"help", Kind::Help}};
    for (const auto& [name, kind] : plain) {
        if (words[0] != name) continue;
        if (words.size() > 1) return "unexpected " + Quoted(words[1]) + " after " + Quoted(name);
        parsed.kind = kind;
        return std::nullopt;
    }
    // The line has no time before it, so the event starts at the first word and event.at is left
    // at its default.
    if (auto reason = ParseEvent(words, parsed.event)) {
        return *reason + "; 'help' lists what can be typed";
    }
    parsed.kind = Kind::Event;
    parsed.event.text = Joined(words);
    return std::nullopt;
}

std::optional<std::string> LoadScenario(const std::string& path, Scenario& scenario) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return path + ": " + std::strerror(errno);
    std::string text;
    char chunk[16384];
    for (;;) {
        const ssize_t got = read(fd, chunk, sizeof chunk);
        // A signal that interrupts the read is no failure; the same read is tried again.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            // Kept before the close, which may change errno itself.
            const int error = errno;
            close(fd);
            return path + ": " + std::strerror(error);
        }
        if (got == 0) break;
        text.append(chunk, static_cast<std::size_t>(got));
        // Tested after each chunk, so a path that yields data without end stops at most one chunk
        // past the limit instead of filling memory.
        if (text.size() > kLargestFile) {
            close(fd);
            return path + ": larger than " + std::to_string(kLargestFile) + " bytes";
        }
    }
    close(fd);
    if (const auto problem = ParseScenario(text, scenario)) {
        return path + (problem->line > 0 ? ":" + std::to_string(problem->line) : "") + ": " +
               problem->reason;
    }
    return std::nullopt;
}

// Written by hand beside the parser: a change to the event names, the subsystem numbers, kReadings
// or RuleCommands has to be made here too.
std::string ScenarioHelp() {
    return "Scenarios. --scenario FILE plays a timeline against the console: one event a\n"
           "line, '#' starts a comment, times in seconds (decimals allowed) from the\n"
           "console's first status request, never going back (divided by --time-scale).\n"
           "Events:\n"
           "  supply V|auto          supply volts in place of the model's, until 'auto'\n"
           "  supply ramp V over S   from where it is to V, linearly over S seconds\n"
           "  bottle C|auto, bottle ramp C over S    bottle temperature, likewise\n"
           "  ambient C|auto, ambient ramp C over S  ambient temperature, likewise\n"
           "  error WORD|auto        raise the bits of WORD (decimal or 0x hex) in the\n"
           "                         error word; a reset clears its subsystem's bit, 'auto'\n"
           "                         withdraws them all\n"
           "  overflow WORD|auto     overflow word, until 'auto' or recording goes off\n"
           "  fault NAME[:PARAM] [for S]  put on a fault of --fault (for S seconds)\n"
           "  fault off [NAME]       end that fault of the scenario's, or all of them\n"
           "  silence S              send nothing for S seconds\n"
           "  drop                   reset the console's connection\n"
           "Rules react to the console: 'when COMMAND [ARGS] [once] then EVENT [after S]'\n"
           "plays EVENT (S seconds later) each time the console sends a matching command,\n"
           "or only the first time with 'once'. COMMAND is one of sonar SUB 0|1, range SUB\n"
           "M, power SUB CHANNEL P, trigger SUB N, coupling SUB SUB2, recording 0|1, reset\n"
           "SUB (255: the topside program), clock, nmea, status; SUB is 21, 20 or 0; an\n"
           "argument left out or written '*' matches any value. For example:\n"
           "  10 error 0x0004\n"
           "  when reset 0 once then supply ramp 24 over 5\n"
           "Lengths (for, silence, over, after) are real seconds. A bad file is refused\n"
           "before listening, with its line and the reason.\n";
}

// The plain words here repeat the table in ParseInstructorLine, whose error message sends the
// reader to this text; keep the two in step.
std::string InstructorHelp() {
    return "Lines on standard input act at once: any\n"
           "scenario event without its time (supply 19, supply ramp 24 over 10, error 0x4,\n"
           "fault reset for 5, fault off [NAME], silence 6, drop, ...), or\n"
           "  pause, resume   stop and go on with the timeline, its delays and fault ends\n"
           "  status          the model's state and the overrides and faults in force\n"
           "  help            what can be typed\n";
}

}  // namespace tidewell::sim
