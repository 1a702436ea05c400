// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/sim_options.h"

#include <arpa/inet.h>

#include <charconv>
#include <cstdio>
#include <optional>
#include <set>
#include <string_view>

namespace tidewell::sim {

namespace {

constexpr unsigned kMaxFaultyConnections = 1000000;
constexpr unsigned kMaxReportEveryMs = 3600000;
constexpr double kMaxSpeed = 1000;

std::optional<unsigned> ParseNumber(std::string_view text, unsigned max) {
    unsigned value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end || value > max) return std::nullopt;
    return value;
}

std::optional<double> ParseSpeed(std::string_view text) {
    double value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end || !(value > 0) || value > kMaxSpeed) {
        return std::nullopt;
    }
    return value;
}

std::string Padded(std::string text, std::size_t width) {
    if (text.size() < width) text.append(width - text.size(), ' ');
    return text + ' ';
}

}  // namespace

ParseOutcome ParseOptions(int argc, const char* const* argv, SimOptions& options,
                          std::string& error) {
    options.address.sin_family = AF_INET;
    options.address.sin_port = htons(kDefaultPort);
    options.address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

    // Options that set one value; giving one twice is a mistake, not an override.
    std::set<std::string_view> given;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "-h" || arg == "--help") return ParseOutcome::Help;
        if (arg == "--version") return ParseOutcome::Version;

        std::string_view name = arg;
        std::optional<std::string_view> value;
        if (const std::size_t eq = arg.find('='); arg.starts_with("--") && eq != arg.npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
        }
        const bool takesValue = name == "--port" || name == "--bind" || name == "--fault" ||
                                name == "--faulty-connections" || name == "--report-every" ||
                                name == "--scenario" || name == "--replay" || name == "--speed";
        if (!takesValue) {
            error = "unknown option '" + std::string(arg) + "'";
            return ParseOutcome::Error;
        }
        if (!value) {
            if (i + 1 >= argc) {
                error = "option '" + std::string(name) + "' needs a value";
                return ParseOutcome::Error;
            }
            value = argv[++i];
        }
        if (name != "--fault" && !given.insert(name).second) {
            error = "option '" + std::string(name) + "' given twice";
            return ParseOutcome::Error;
        }

        if (name == "--port") {
            const auto port = ParseNumber(*value, 65535);
            if (!port) {
                error = "--port wants a number from 0 to 65535, not '" + std::string(*value) + "'";
                return ParseOutcome::Error;
            }
            options.address.sin_port = htons(static_cast<std::uint16_t>(*port));
        } else if (name == "--bind") {
            const std::string text(*value);
            if (inet_pton(AF_INET, text.c_str(), &options.address.sin_addr) != 1) {
                error = "--bind wants an IPv4 address such as 127.0.0.2, not '" + text + "'";
                return ParseOutcome::Error;
            }
        } else if (name == "--fault") {
            if (std::string problem = options.faults.Add(*value); !problem.empty()) {
                error = problem;
                return ParseOutcome::Error;
            }
        } else if (name == "--scenario") {
            if (value->empty()) {
                error = "--scenario wants a file name";
                return ParseOutcome::Error;
            }
            options.scenarioPath = std::string(*value);
        } else if (name == "--replay") {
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
        } else if (name == "--report-every") {
            const auto period = ParseNumber(*value, kMaxReportEveryMs);
            if (!period) {
                error = "--report-every wants milliseconds from 0 to " +
                        std::to_string(kMaxReportEveryMs) + ", not '" + std::string(*value) + "'";
                return ParseOutcome::Error;
            }
            options.reportEveryMs = static_cast<int>(*period);
        } else {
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
    if (given.contains("--speed") && options.replayPath.empty()) {
        error = "--speed applies to --replay only";
        return ParseOutcome::Error;
    }
    return ParseOutcome::Run;
}

std::string UsageLine() {
    return "Usage: topside-sim [--port N] [--bind ADDR] [--fault NAME[:PARAM]]... "
           "[--faulty-connections N]\n"
           "                  [--report-every MS] [--scenario FILE] [--replay FILE [--speed N]]\n";
}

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
        "ADDR:PORT\"); after more than 5 s of silence the newcomer replaces it. A bad frame\n"
        "from the console closes that connection, never the simulator. Ctrl-C or SIGTERM\n"
        "stops it.\n"
        "\n"
        "Options:\n"
        "  --port N                 port to listen on (default 1700; 0 picks a free one)\n"
        "  --bind ADDR              local IPv4 address to listen on (default 127.0.0.1)\n"
        "  --fault NAME[:PARAM]     put on a fault; repeat for several (see below)\n"
        "  --faulty-connections N   faults apply to the first N connections only; later ones\n"
        "                           are served normally\n"
        "  --report-every MS        also send a report every MS ms unasked (default 0: only\n"
        "                           in answer to a status request)\n"
        "  --scenario FILE          play the timeline of events in FILE (see Scenarios)\n"
        "  --replay FILE            play back the topside program's side of a session\n"
        "                           record or capture (see Replay)\n"
        "  --speed N                replay N times as fast as recorded (default 1; above\n"
        "                           0, at most 1000; 0.5 is half as fast)\n"
        "  -h, --help               show this text\n"
        "  --version                show the version\n"
        "\n"
        "The model (this simulator's own, not any real sonar's). Subsystems HF sidescan\n"
        "(21, ranges up to 500 m), LF sidescan (20, 1500 m) and sub-bottom (0, 300 m)\n"
        "each have sonar on/off, range, power (0..1000, channels 0 and 1), trigger and\n"
        "coupling; the system has recording, the clock offset and the last NMEA sentence.\n"
        "A reset puts a subsystem, or for 255 everything, back to its start state (off,\n"
        "100 m, power 1000, internal trigger). With t in seconds and P = power / 1000:\n"
        "  ping rate     internal trigger: min(20, 1500 / (2 x range in m)) pings/s;\n"
        "                external: 1 ping/s; coupled: the rate of the subsystem it is\n"
        "                coupled to when that one is on and not coupled itself; off: 0\n"
        "  Activity      pings counted since the start or the last topside reset\n"
        "  Power (V)     24 - 0.6 x sum of P over the subsystems that are on\n"
        "  Ambient (C)   18 + 1.5 x sin(2 pi t / 1800)\n"
        "  Bottle (C)    ambient + x, where x follows 2 + 4 x sum of P (on) with a\n"
        "                first-order lag of time constant 300 s\n"
        "  Overflow      while recording: pings beyond 30 pings/s in all since the\n"
        "                recording began; 0 when not recording\n"
        "  Error         bit 0 HF, bit 1 LF, bit 2 sub-bottom, bit 3 system: set by a\n"
        "                refused command (range 0, negative or beyond the subsystem's;\n"
        "                power outside 0..1000; trigger not 0..2; coupling not one of the\n"
        "                two other subsystems; unknown subsystem; recording not 0 or 1;\n"
        "                a clock of FF FF FF FF) until a reset of that subsystem or of\n"
        "                the topside program\n"
        "Volts and degrees are reported rounded to whole numbers.\n"
        "\n" +
        ScenarioHelp() +
        "\n"
        "Replay. --replay FILE reads a session record written by tidewell (pcapng) or a\n"
        "capture such as tcpdump writes (pcap or pcapng; Ethernet, Linux cooked or raw\n"
        "IPv4), taking the TCP conversations on port 1700 put together as the console's\n"
        "socket read them. From the first console connection on, each status request is\n"
        "answered with the record's next status report, byte for byte, and every other\n"
        "frame the topside program sent goes out at its offset from the start of the\n"
        "record, divided by --speed (to the console connected at that moment; a frame\n"
        "due while none is connected is left out, with a line saying so). Commands still\n"
        "drive the model, and the log shows each replayed frame with its recorded time.\n"
        "When the record's reports run out the simulator says so and answers from its\n"
        "model. The file is read once, front to back, so a pipe or a FIFO plays as well\n"
        "(--replay <(zcat rec.pcapng.gz)). A file that cannot be read, or holds no frame\n"
        "from the topside program, is refused before listening with the reason (IPv6\n"
        "only, no TCP on port 1700 and the ports seen, every packet cut by the snap\n"
        "length, the file cut short) and exit status 2. A file cut short plays up to the\n"
        "cut, and the line saying that the reports have run out says where it ends.\n"
        "Faults act on replayed reports as on the model's.\n" +
        "\n"
        "Faults. Those that shape a report act on every status report the simulator sends:\n"
        "the answer to each status request and each report sent unasked (--report-every, or\n"
        "stop-reading's). Flood reports go out unaltered. A line is printed whenever a fault "
        "acts.\n";

    FaultGroup shown = static_cast<FaultGroup>(-1);
    for (const FaultInfo& info : FaultTable()) {
        if (info.group != shown) {
            shown = info.group;
            text += "\n";
            text += GroupHeading(info.group);
            text += "\n";
        }
        std::string name = std::string("  ") + info.name;
        if (info.paramName != nullptr) name += std::string("[:") + info.paramName + "]";
        text += Padded(name, 21) + info.help + "\n";
    }
    text +=
        "\n"
        "Exit status: 0 when stopped by Ctrl-C or SIGTERM, 1 when it cannot listen (the\n"
        "reason goes to standard error), 2 for a bad command line, a bad scenario or a\n"
        "record it cannot replay.\n";
    return text;
}

}  // namespace tidewell::sim
