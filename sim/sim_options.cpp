// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/sim_options.h"

#include <arpa/inet.h>

#include <charconv>
#include <cstdio>
#include <optional>
#include <set>
#include <string_view>

#include "protocol/sonar_message.h"
#include "sim/sonar_model.h"

namespace tidewell::sim {

namespace {

// Turns the command line into a SimOptions and writes the help text. ParseOptions walks the
// arguments once, left to right: it splits off a value, refuses repeats through one set of names
// already seen, and hands the value to a branch that checks and stores it. Rules that tie one
// option to another wait until the walk is over, so the order of the options does not matter to
// them. The first problem ends the walk with its message in `error`. UsageText joins fixed text to
// the help of the scenario, instructor and fault code.
constexpr unsigned kMaxFaultyConnections = 1000000;
// An hour in milliseconds. It fits an int, which ParseOptions relies on when it casts the period.
constexpr unsigned kMaxReportEveryMs = 3600000;
// The error message and the help text show this as a whole number; a maximum with a fraction would
// be shown cut.
constexpr double kMaxSpeed = 1000;

// The whole text must be one decimal number from 0 to `max`. std::from_chars skips no spaces and
// takes no sign for an unsigned value, so " 5", "+5" and "-5" fail. With a maximum of 65535,
// "65536" is parsed but fails the last test, while "99999999999" already fails through `ec`.
std::optional<unsigned> ParseNumber(std::string_view text, unsigned max) {
    unsigned value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // `ptr != end` catches trailing characters: "80x" parses as 80 and stops at the x.
    if (text.empty() || ec != std::errc() || ptr != end || value > max) return std::nullopt;
    return value;
}

// Like ParseNumber, but for a fraction: "0.5" and "1e2" pass, "2x" does not.
std::optional<double> ParseSpeed(std::string_view text) {
    double value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // Written as !(value > 0) and not as value <= 0 because from_chars also reads "nan", for which
    // both comparisons are false; this form refuses it. "inf" fails against the maximum.
    if (text.empty() || ec != std::errc() || ptr != end || !(value > 0) || value > kMaxSpeed) {
        return std::nullopt;
    }
    return value;
}

// An option's value as an error message shows it: a long one cut.
std::string Cut(std::string_view text) {
    constexpr std::size_t kLongest = 40;
    // A text of exactly 40 characters stays whole; one of 41 becomes 40 and three dots.
    if (text.size() > kLongest) return std::string(text.substr(0, kLongest)) + "...";
    return std::string(text);
}

// `head` and then `words`, continued on lines indented as far as `head` is
// long, within 80 columns.
std::string Wrapped(const std::string& head, std::string_view words) {
    constexpr std::size_t kColumns = 80;
    std::string text = head;
    std::size_t lineStart = 0;
    bool first = true;
    while (!words.empty()) {
        // Words are parted at single spaces. Without a further space, substr(0, npos) takes the
        // rest as the last word and the next line empties `words`, which ends the loop.
        const std::size_t space = words.find(' ');
        const std::string_view word = words.substr(0, space);
        words = space == std::string_view::npos ? std::string_view() : words.substr(space + 1);
        // The 1 is the space that would go before the word. With 76 characters on the line, a word
        // of 3 makes exactly 80 and stays; one of 4 makes 81 and moves down. The first word stays
        // beside the head however long it is, and a word too long for a line is not split.
        if (!first && text.size() - lineStart + 1 + word.size() > kColumns) {
            text += "\n";
            // Taken before the indent is added, so that the indent counts towards the 80 columns.
            lineStart = text.size();
            text.append(head.size(), ' ');
        } else if (!first) {
            text += ' ';
        }
        text += word;
        first = false;
    }
    // With no words at all the result is the head and a newline.
    return text + "\n";
}

// The result is one longer than `width`, because a space follows even a text that fills it. A
// longer text is not cut, so the space still parts it from what comes after.
std::string Padded(std::string text, std::size_t width) {
    if (text.size() < width) text.append(width - text.size(), ' ');
    return text + ' ';
}

}  // namespace

// Fills `options` as it goes, so after Help, Version or Error it may hold some of the settings;
// `error` is written for Error alone. argv[0] is skipped as the program's name.
ParseOutcome ParseOptions(int argc, const char* const* argv, SimOptions& options,
                          std::string& error) {
    // The address to listen on when neither --port nor --bind is given: the loopback interface, in
    // the network byte order that sockaddr_in wants. Each of the two options replaces its own
    // field and leaves the other.
    options.address.sin_family = AF_INET;
    options.address.sin_port = htons(kTopsidePort);
    options.address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

    // Options that set one value; giving one twice is a mistake, not an override.
    std::set<std::string_view> given;
    for (int i = 1; i < argc; ++i) {
        // A view into argv. `given` keeps such views as well, so the argument strings must stay in
        // place until this function returns.
        std::string_view arg = argv[i];
        // Takes effect when the walk reaches it: "--port x --help" ends with the error about the
        // port, and "--port --help" takes "--help" as the port's value.
        if (arg == "-h" || arg == "--help") return ParseOutcome::Help;
        if (arg == "--version") return ParseOutcome::Version;

        std::string_view name = arg;
        std::optional<std::string_view> value;
        // Splits at the first '=', so "--replay=a=b" names the file "a=b". An argument without the
        // two dashes stays whole and ends as an unknown option.
        if (const std::size_t eq = arg.find('='); arg.starts_with("--") && eq != arg.npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
        }
        // Compares the whole argument and not `name`, so "--noise=1" does not match here; it is
        // not among the options with a value either and is reported as unknown.
        if (arg == "--per-console" || arg == "--noise" || arg == "--loop") {
            if (!given.insert(arg).second) {
                error = "option '" + std::string(arg) + "' given twice";
                return ParseOutcome::Error;
            }
            (arg == "--per-console" ? options.perConsole
             : arg == "--noise"     ? options.noise
                                    : options.replayLoop) = true;
            continue;
        }
        // This list and the chain of branches below must name the same options. The chain's last
        // branch has no test of its own: a name added here without a branch would be read as a
        // count of faulty connections.
        const bool takesValue = name == "--port" || name == "--bind" || name == "--fault" ||
                                name == "--faulty-connections" || name == "--report-every" ||
                                name == "--scenario" || name == "--replay" || name == "--speed" ||
                                name == "--time-scale" || name == "--seed";
        if (!takesValue) {
            error = "unknown option '" + std::string(arg) + "'";
            return ParseOutcome::Error;
        }
        // "--port=" has a value, though an empty one, and is left to the option's own check. A
        // missing value is taken from the next argument.
        if (!value) {
            if (i + 1 >= argc) {
                error = "option '" + std::string(name) + "' needs a value";
                return ParseOutcome::Error;
            }
            // Moving `i` on keeps the loop from reading the value as an option. The value is taken
            // as it stands, even when it begins with dashes.
            value = argv[++i];
        }
        // --fault may be repeated, and the test order keeps it out of `given`. The name is
        // recorded without its value, so "--port 1 --port=2" counts as a repeat.
        if (name != "--fault" && !given.insert(name).second) {
            error = "option '" + std::string(name) + "' given twice";
            return ParseOutcome::Error;
        }

        if (name == "--port") {
            // The maximum makes the cast to 16 bits below lossless. 0 is let through: it asks the
            // system for a free port.
            const auto port = ParseNumber(*value, 65535);
            if (!port) {
                error = "--port wants a number from 0 to 65535, not '" + std::string(*value) + "'";
                return ParseOutcome::Error;
            }
            options.address.sin_port = htons(static_cast<std::uint16_t>(*port));
        } else if (name == "--bind") {
            // inet_pton reads up to a terminating zero, which a string_view does not promise,
            // hence the copy.
            const std::string text(*value);
            // Writes straight into the address, already in network order. It takes dotted numbers
            // and looks up no names, so "localhost" is refused.
            if (inet_pton(AF_INET, text.c_str(), &options.address.sin_addr) != 1) {
                error = "--bind wants an IPv4 address such as 127.0.0.2, not '" + text + "'";
                return ParseOutcome::Error;
            }
        } else if (name == "--fault") {
            // Add answers with the words of the problem, or with an empty string when it took the
            // fault; the words are passed on unchanged.
            if (std::string problem = options.faults.Add(*value); !problem.empty()) {
                error = problem;
                return ParseOutcome::Error;
            }
        } else if (name == "--scenario") {
            // Reached by "--scenario=" or an empty argument. Just the name is kept here; the file
            // is not opened.
            if (value->empty()) {
                error = "--scenario wants a file name";
                return ParseOutcome::Error;
            }
            options.scenarioPath = std::string(*value);
        } else if (name == "--replay") {
            // An empty path must not get through, because the checks after the loop take an empty
            // replayPath to mean that --replay was not given.
            if (value->empty()) {
                error = "--replay wants a file name";
                return ParseOutcome::Error;
            }
            options.replayPath = std::string(*value);
        } else if (name == "--speed") {
            const auto speed = ParseSpeed(*value);
            if (!speed) {
                error = "--speed wants a number above 0 and at most " +
                        std::to_string(static_cast<int>(kMaxSpeed)) + ", not '" +
                        std::string(*value) + "'";
                return ParseOutcome::Error;
            }
            options.replaySpeed = *speed;
        } else if (name == "--time-scale") {
            const auto scale = ParseNumber(*value, static_cast<unsigned>(kMaxTimeScale));
            // ParseNumber has no lower limit, so 0 is refused here. A scale of 0 would hold the
            // model's slow processes still, since their elapsed time is multiplied by it.
            if (!scale || *scale == 0) {
                error = "--time-scale wants a whole number from 1 to " +
                        std::to_string(static_cast<int>(kMaxTimeScale)) + ", not '" + Cut(*value) +
                        "'";
                return ParseOutcome::Error;
            }
            options.timeScale = *scale;
        } else if (name == "--seed") {
            std::uint64_t seed = 0;
            const char* end = value->data() + value->size();
            // Parsed on its own because ParseNumber stops at the range of unsigned, while a seed
            // may use the full 64 bits. A minus sign is refused, so "-1" does not wrap round to
            // the largest seed.
            const auto [ptr, ec] = std::from_chars(value->data(), end, seed);
            if (value->empty() || ec != std::errc() || ptr != end) {
                error = "--seed wants a whole number from 0 to 18446744073709551615, not '" +
                        Cut(*value) + "'";
                return ParseOutcome::Error;
            }
            options.seed = seed;
        } else if (name == "--report-every") {
            // 0 is a real setting here: no reports at fixed intervals.
            const auto period = ParseNumber(*value, kMaxReportEveryMs);
            if (!period) {
                error = "--report-every wants milliseconds from 0 to " +
                        std::to_string(kMaxReportEveryMs) + ", not '" + std::string(*value) + "'";
                return ParseOutcome::Error;
            }
            options.reportEveryMs = static_cast<int>(*period);
        } else {
            // What is left is --faulty-connections. 0 is refused because SimServer::FaultsApplyTo
            // reads a count of 0 as "no limit", the opposite of what someone typing it would
            // expect.
            const auto count = ParseNumber(*value, kMaxFaultyConnections);
            if (!count || *count == 0) {
                error = "--faulty-connections wants a number from 1 to " +
                        std::to_string(kMaxFaultyConnections) + ", not '" + std::string(*value) +
                        "'";
                return ParseOutcome::Error;
            }
            options.faultyConnections = *count;
        }
    }
    // Asks `given` and not the value, because "--speed 1" could not be told from the default.
    // Coming after the loop, it accepts --speed ahead of --replay.
    if (given.contains("--speed") && options.replayPath.empty()) {
        error = "--speed applies to --replay only";
        return ParseOutcome::Error;
    }
    if (given.contains("--loop") && options.replayPath.empty()) {
        error = "--loop applies to --replay only";
        return ParseOutcome::Error;
    }
    // An explicit "--seed 0" without --noise is refused too, though 0 is also the default seed.
    if (given.contains("--seed") && !options.noise) {
        error = "--seed applies to --noise only";
        return ParseOutcome::Error;
    }
    return ParseOutcome::Run;
}

// Kept apart from UsageText, which begins with it, so the synopsis can be shown alone.
std::string UsageLine() {
    return "Usage: topside-sim [--port N] [--bind ADDR] [--fault NAME[:PARAM]]...\n"
           "                  [--faulty-connections N] [--report-every MS] [--scenario FILE]\n"
           "                  [--replay FILE [--speed N] [--loop]] [--time-scale N]\n"
           "                  [--per-console] [--noise [--seed N]]\n";
}

// The limits and constants in this text are typed in by hand: the 5 s of silence, the largest
// speed, the subsystems' ranges and the model's formulas. Changing one in the code does not change
// it here.
std::string UsageText() {
    std::string text =
        UsageLine() +
        "\n"
        "Stands in for the sonar's topside program. It prints every frame it receives as\n"
        "one timestamped line, with the change the frame made to its model of the sonar\n"
        "(or why the model refused it) on the line below, and answers each status request\n"
        "(type 40) with a status report (type 41, 64 bytes of payload) taken from the\n"
        "model. It serves one console at a time: while that console has sent something\n"
        "within the last 5 s, a second connection is closed at once (\"busy: serving\n"
        "ADDR:PORT\"); after more than 5 s of silence the newcomer replaces it. A bad\n"
        "frame from the console closes that connection, never the simulator. Ctrl-C or\n"
        "SIGTERM stops it, and so does the end of whatever reads its output (| head).\n"
        "\n"
        "Options:\n"
        "  --port N                 port to listen on (default 1700; 0 picks a free one)\n"
        "  --bind ADDR              local IPv4 address to listen on (default 127.0.0.1)\n"
        "  --fault NAME[:PARAM]     put on a fault; repeat for several (see below)\n"
        "  --faulty-connections N   faults apply to the first N connections only; later\n"
        "                           ones are served normally\n"
        "  --report-every MS        also send a report every MS ms unasked (default 0:\n"
        "                           only in answer to a status request)\n"
        "  --scenario FILE          play the timeline of events in FILE (see Scenarios)\n"
        "  --replay FILE            play back the topside program's side of a session\n"
        "                           record or capture (see Replay)\n"
        "  --speed N                replay N times as fast as recorded (default 1; above\n"
        "                           0, at most 1000; 0.5 is half as fast)\n"
        "  --loop                   replay the record again from its start when its\n"
        "                           reports run out, instead of handing over to the model\n"
        "  --time-scale N           run the model's slow processes (bottle, ambient) and\n"
        "                           the scenario's times N times as fast (1 to 3600)\n"
        "  --per-console            a fresh model and timeline for every new console\n"
        "                           (default: the sonar keeps its state across them)\n"
        "  --noise                  add small seeded variation to the readings\n"
        "  --seed N                 the seed of --noise (default 0): one seed, one series\n"
        "  -h, --help               show this text\n"
        "  --version                show the version\n"
        "\n"
        "The model (this simulator's own, not any real sonar's). Subsystems HF sidescan\n"
        "(21, ranges up to 500 m), LF sidescan (20, 1500 m) and sub-bottom (0, 300 m)\n"
        "each have sonar on/off, range, power (0..1000, channels 0 and 1), trigger and\n"
        "coupling; the system has recording, the clock offset and the last NMEA sentence.\n"
        "A reset puts a subsystem, or for 255 everything, back to its start state (off,\n"
        "100 m, power 1000, internal trigger). With t in seconds since the start (or the\n"
        "console's arrival with --per-console), k the --time-scale and P = power / 1000:\n"
        "  ping rate     internal trigger: min(20, 1500 / (2 x range in m)) pings/s;\n"
        "                external: 1 ping/s; coupled: the rate of the subsystem it is\n"
        "                coupled to when that one is on and not coupled itself; off: 0\n"
        "  Activity      pings counted since the start or the last topside reset\n"
        "  Power (V)     24 - s, where s is 1.5 x sum of P over the subsystems that are\n"
        "                on as soon as that rises, and falls back to it with a\n"
        "                first-order lag of time constant 2 s (19.5 V with all three on)\n"
        "  Ambient (C)   18 + 1.5 x sin(2 pi k t / 1800)\n"
        "  Bottle (C)    ambient + x, where x follows 2 + 4 x sum of P (on) with a\n"
        "                first-order lag of time constant 300 / k s\n"
        "  Overflow      while recording: pings beyond 30 pings/s in all since the\n"
        "                recording began; 0 when not recording\n"
        "  Error         bit 0 HF, bit 1 LF, bit 2 sub-bottom, bit 3 system: set by a\n"
        "                refused command (range 0, negative or beyond the subsystem's;\n"
        "                power outside 0..1000; trigger not 0..2; coupling not one of the\n"
        "                two other subsystems; unknown subsystem; recording not 0 or 1;\n"
        "                a clock of FF FF FF FF) until a reset of that subsystem or of\n"
        "                the topside program; bits a scenario raises clear the same way\n"
        "With --noise, each reading gains u x A, where A is 0.3 V or 0.2 C and u in\n"
        "[-1, 1) comes from the seed, the reading and the whole second of t (the bottle\n"
        "adds its own to the ambient's). Volts and degrees are reported rounded to whole\n"
        "numbers.\n"
        "\n" +
        ScenarioHelp() +
        "\n"
        "Replay. --replay FILE reads a session record written by tidewell (pcapng) or a\n"
        "capture such as tcpdump writes (pcap or pcapng; Ethernet, Linux cooked or raw\n"
        "IPv4), taking the TCP conversations on port 1700 put together as the console's\n"
        "socket read them. From the console's first status request on, each one is\n"
        "answered with the record's next status report, byte for byte, and every other\n"
        "frame the topside program sent goes out at its offset from the start of the\n"
        "record, divided by --speed (to the console connected at that moment; a frame\n"
        "due while none is connected is left out, with a line saying so). Commands still\n"
        "drive the model, and the log shows each replayed frame with its recorded time.\n"
        "When the record's reports run out the simulator says so and answers from its\n"
        "model, which carries on from the last report's activity and temperatures\n"
        "(--loop plays a file again instead). The file is read once, front to back, so a\n"
        "pipe or a FIFO plays as well (--replay <(zcat rec.pcapng.gz)). A file that\n"
        "cannot be read, or holds no frame from the topside program, is refused before\n"
        "listening with the reason (IPv6 only, no TCP on port 1700 and the ports seen,\n"
        "every packet cut by the snap length, the file cut short) and exit status 2. A\n"
        "file cut short plays up to the cut, and the line saying that the reports have\n"
        "run out says where it ends. Faults act on replayed reports as on the model's.\n"
        "\n"
        "The instructor's terminal. " +
        InstructorHelp() +
        "A bad line says why and changes nothing; the end of the input changes nothing.\n"
        "\n"
        "Faults. Those that shape a report act on every status report the simulator\n"
        "sends: the answer to each status request and each report sent unasked\n"
        "(--report-every, or stop-reading's). Flood reports go out unaltered. A line is\n"
        "printed whenever a fault acts.\n";

    // Starts at -1 so that the first fault counts as a change of group and gets a heading, as long
    // as no group has that value.
    FaultGroup shown = static_cast<FaultGroup>(-1);
    for (const FaultInfo& info : FaultTable()) {
        // A heading is printed when the group differs from the previous entry's, so the table must
        // keep a group's faults together or its heading comes up twice.
        if (info.group != shown) {
            shown = info.group;
            text += "\n";
            text += GroupHeading(info.group);
            text += "\n";
        }
        std::string name = std::string("  ") + info.name;
        // A null paramName marks a fault without a parameter; the brackets show that the parameter
        // may be left out.
        if (info.paramName != nullptr) name += std::string("[:") + info.paramName + "]";
        // 21 columns and the space from Padded start the help at column 23, and Wrapped indents
        // its further lines by the same 22. A longer name pushes its own entry's help to the
        // right.
        text += Wrapped(Padded(name, 21), info.help);
    }
    text +=
        "\n"
        "Exit status: 0 when stopped by Ctrl-C or SIGTERM, 1 when it cannot listen (the\n"
        "reason goes to standard error), 2 for a bad command line, a bad scenario or a\n"
        "record it cannot replay.\n";
    return text;
}

}  // namespace tidewell::sim
