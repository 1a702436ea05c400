// SPDX-License-Identifier: GPL-3.0-or-later
// What the simulator makes of its command line: help that names every fault,
// and a clear refusal, never a crash, for anything it cannot use.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "sim_process.h"

namespace tidewell::simtest {
namespace {

// Runs the simulator as a child process and judges it from outside by its exit status, standard
// output and standard error. The tests start it, wait up to this limit for it to end, and read
// what it wrote only after that. Status 0 means it did what was asked, 1 that the system refused a
// write or a bind, and 2 that the command line or the scenario was unusable. Single tests cover
// help, version, output and listening, and one parameterised test runs through the table of bad
// command lines at the end.
constexpr Millis kExitWait{5000};

// Every fault a fault-matrix run may ask for.
const char* const kFaultNames[] = {
    "split-header", "split-payload", "stall-mid-frame", "bad-marker", "oversize",
    "huge",         "zero-size",     "max-size",        "garbage",    "close-mid-frame",
    "reset",        "silence",       "flood",           "urgent",     "stop-reading",
    "refuse",       "hang-connect",
};

TEST(SimCommandLine, HelpExplainsOptionsAndListsEveryFaultOnItsOwnLine) {
    SimProcess sim;
    ASSERT_TRUE(sim.Start({"--help"}));
    const auto status = sim.WaitExit(kExitWait);
    // The optional is tested first because it is empty when no exit status was obtained.
    // WEXITSTATUS has a meaning only when WIFEXITED holds, so a death by signal stops the test
    // here.
    ASSERT_TRUE(status && WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 0);

    const std::string& help = sim.Output();
    EXPECT_NE(help.find("Usage: topside-sim"), std::string::npos) << help;
    for (const char* option :
         {"--port N", "--bind ADDR", "--fault NAME", "--faulty-connections N", "--help"}) {
        EXPECT_NE(help.find(option), std::string::npos) << option;
    }
    for (const char* fault : kFaultNames) {
        // "\n  name " or "\n  name[:PARAM] ": the name starts a line of the fault list.
        const std::string start = std::string("\n  ") + fault;
        const std::size_t at = help.find(start);
        // This has to be an assertion that stops the test: with npos the index below would be
        // meaningless. A name at the very end of the text is harmless, since reading a string at
        // its size gives a null character.
        ASSERT_NE(at, std::string::npos) << fault;
        const char next = help[at + start.size()];
        // The character after the name shows that the whole name was matched. A line for
        // "reset-all" would contain "reset" at its start, but the next character would be '-' and
        // the check would fail.
        EXPECT_TRUE(next == ' ' || next == '[') << fault;
    }
    // Walks the help line by line and holds each to 80 bytes without its newline. For "ab\ncd" the
    // lines are 0 to 2 and 3 to 5: the second search finds no newline, min turns npos into the
    // size 5, and at becomes 6, which ends the loop.
    for (std::size_t at = 0; at < help.size();) {
        const std::size_t end = std::min(help.find('\n', at), help.size());
        EXPECT_LE(end - at, 80u) << help.substr(at, end - at);
        at = end + 1;
    }
    for (const char* added : {"--time-scale N", "--per-console", "--noise", "--seed N", "--loop",
                              "when COMMAND", "ramp V over S", "fault off [NAME]", "pause"}) {
        EXPECT_NE(help.find(added), std::string::npos) << added;
    }
    // Help that was asked for belongs on standard output alone; the same usage text goes to
    // standard error when a command line is refused.
    EXPECT_TRUE(sim.Errors().empty());
}

TEST(SimCommandLine, EndsWhenTheReaderOfItsLogHasGone) {
    // As in 'topside-sim | head -1': the simulator's own status, not head's.
    test::ChildProcess shell;
    // PIPESTATUS belongs to bash, so plain sh will not do here. The argument after the script
    // becomes $0, which keeps the simulator's path out of the script text. A simulator killed by
    // SIGPIPE would give 128 + 13 = 141 instead of the 0 expected below.
    ASSERT_TRUE(shell.Start(
        "/bin/bash",
        {"-c", "\"$0\" --port 0 | head -1; exit \"${PIPESTATUS[0]}\"", TOPSIDE_SIM_PATH}, {},
        test::ChildProcess::Streams::Separate));
    const auto status = shell.WaitExit(kExitWait);
    ASSERT_TRUE(status.has_value()) << "still running after its reader had gone";
    ASSERT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 0) << shell.Errors();
    // head passes on one line only, so this also requires the listening line to be the first that
    // the simulator prints.
    EXPECT_NE(shell.Output().find("  listening on 127.0.0.1:"), std::string::npos)
        << shell.Output();
}

// Runs the simulator with its standard output sent to /dev/full.
std::optional<int> RunIntoFullDisc(test::ChildProcess& sim, const std::string& option) {
    // Writes to /dev/full fail with ENOSPC. exec puts the simulator in the shell's place, so the
    // status waited for is its own, and the quoted $0 and $1 hand over path and option unsplit.
    if (!sim.Start("/bin/sh", {"-c", "exec \"$0\" \"$1\" > /dev/full", TOPSIDE_SIM_PATH, option},
                   {}, test::ChildProcess::Streams::Separate)) {
        // A failed start gives the caller an empty status, which its assertion rejects just as it
        // does a run that has not ended.
        return std::nullopt;
    }
    return sim.WaitExit(kExitWait);
}

TEST(SimCommandLine, VersionComesFromTheBuild) {
    SimProcess sim;
    ASSERT_TRUE(sim.Start({"--version"}));
    const auto status = sim.WaitExit(kExitWait);
    ASSERT_TRUE(status && WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    // Compares the whole output, so an extra line or a missing newline fails. The version is the
    // macro this test was compiled with, which must therefore match the one built into the
    // simulator.
    EXPECT_EQ(sim.Output(), std::string("topside-sim ") + TIDEWELL_VERSION + "\n");
    EXPECT_TRUE(sim.Errors().empty());
}

TEST(SimCommandLine, HelpOrVersionThatCannotBeWrittenIsAnError) {
    for (const char* option : {"--help", "--version"}) {
        SCOPED_TRACE(option);
        test::ChildProcess sim;
        const auto status = RunIntoFullDisc(sim, option);
        ASSERT_TRUE(status && WIFEXITED(*status));
        EXPECT_EQ(WEXITSTATUS(*status), 1);
        // The end of the message is the start of the system's text for ENOSPC, so the reason for
        // the failure has to reach the user and not just the fact of it.
        EXPECT_NE(sim.Errors().find("topside-sim: cannot write to standard output: No space left"),
                  std::string::npos)
            << sim.Errors();
    }
}

TEST(SimCommandLine, CannotListenIsSaidOnStandardErrorWithStatusOne) {
    const std::uint16_t port = test::FreeLoopbackPort();
    const int holder = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(holder, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // On Linux a listening socket keeps others from binding the same address and port even if both
    // sides set SO_REUSEADDR. The holder stays open until the loop is over, because the first case
    // depends on it.
    ASSERT_EQ(listen(holder, 1), 0);

    // A port another program holds, and an address that is not this machine's
    // (TEST-NET-1: nothing is sent to it, the bind alone fails).
    const std::vector<std::vector<std::string>> cases{
        {"--port", std::to_string(port)}, {"--bind", "192.0.2.1", "--port", std::to_string(port)}};
    // Paired with the cases by index, so a case added above needs its text here in the same place.
    const char* const expected[] = {"cannot listen on 127.0.0.1:", "cannot listen on 192.0.2.1:"};
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(expected[i]);
        SimProcess sim;
        ASSERT_TRUE(sim.Start(cases[i]));
        const auto status = sim.WaitExit(kExitWait);
        ASSERT_TRUE(status && WIFEXITED(*status));
        EXPECT_EQ(WEXITSTATUS(*status), 1);
        // The message must name the address, the port and the call that failed. The system's
        // reason after "bind: " is left open, as the two cases fail for different reasons.
        EXPECT_NE(sim.Errors().find(std::string("topside-sim: ") + expected[i] +
                                    std::to_string(port) + ": bind: "),
                  std::string::npos)
            << sim.Errors();
        // The complaint must not appear in the log on standard output as well.
        EXPECT_EQ(sim.Output().find("cannot listen"), std::string::npos) << sim.Output();
    }
    close(holder);
}

TEST(SimCommandLine, BadScenarioIsRefusedBeforeListening) {
    // mkstemp writes the real name over the six X's, so this must be a writable array and not a
    // pointer to a literal.
    char path[] = "/tmp/tidewell-scenario-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    const std::string text =
        "# two good lines, then a bad one\n1 supply 19\n2 drop\n3 supply high\n";
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);

    const std::vector<std::pair<std::string, std::string>> cases{
        {path,
         std::string(path) + ":4: supply wants volts from 0 to 100, 'ramp' or 'auto', not 'high'"},
        {"/nonexistent.scenario", "/nonexistent.scenario: No such file or directory"}};
    for (const auto& [file, complaint] : cases) {
        SCOPED_TRACE(file);
        SimProcess sim;
        ASSERT_TRUE(sim.Start({"--port", "0", "--scenario", file}));
        const auto status = sim.WaitExit(kExitWait);
        ASSERT_TRUE(status && WIFEXITED(*status));
        EXPECT_EQ(WEXITSTATUS(*status), 2);
        // Standard error must hold this one line and nothing else: a bad scenario, unlike a bad
        // option, brings no usage text.
        EXPECT_EQ(sim.Errors(), "topside-sim: " + complaint + "\n");
        // Port 0 is a usable choice, so only the scenario can have kept the simulator from
        // listening.
        EXPECT_EQ(sim.Output().find("listening"), std::string::npos);
    }
    unlink(path);
}

// One row of the table. The name becomes part of a test's name, so it must be unique and hold only
// letters, digits and underscores; the complaint is any part of the expected error text.
struct BadCommandLine {
    const char* name;
    std::vector<std::string> args;
    const char* complaint;
};

// GoogleTest finds this by the type's namespace and prints the row's name in its messages; without
// it, it would dump the bytes of the struct.
void PrintTo(const BadCommandLine& row, std::ostream* out) {
    *out << row.name;
}

class SimRefusesCommandLine : public ::testing::TestWithParam<BadCommandLine> {};

TEST_P(SimRefusesCommandLine, WithUsageOnStandardErrorAndStatusTwo) {
    SimProcess sim;
    ASSERT_TRUE(sim.Start(GetParam().args));
    const auto status = sim.WaitExit(kExitWait);
    // Two assertions keep the failures apart: no status means the simulator was still running at
    // the limit, perhaps because it accepted the arguments, and a status without a normal exit
    // means a signal ended it.
    ASSERT_TRUE(status.has_value()) << "still running: " << sim.Output();
    ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
    EXPECT_EQ(WEXITSTATUS(*status), 2);
    const std::string& errors = sim.Errors();
    EXPECT_NE(errors.find("Usage: topside-sim"), std::string::npos) << errors;
    EXPECT_NE(errors.find(GetParam().complaint), std::string::npos) << errors;
    EXPECT_EQ(sim.Output().find("listening"), std::string::npos);
}

// Rows sit on the edges of the ranges where they can: 65536 is one above the highest port, 1001
// and 3601 one above their limits. Speed rows with a bad number also give --replay, as --speed
// alone draws a different complaint, and r.pcap is never created, so the number must be refused
// before the missing file is. An option repeated with the same value, or in its other spelling,
// still counts as given twice. The 50000 nines must come back cut short, and fit within Linux's
// limit for a single argument.
const BadCommandLine kBadCommandLines[] = {
    {"UnknownOption", {"--bogus"}, "unknown option '--bogus'"},
    {"Positional", {"1700"}, "unknown option '1700'"},
    {"PortWithoutValue", {"--port"}, "needs a value"},
    {"PortLetters", {"--port", "abc"}, "--port wants a number"},
    {"PortEmpty", {"--port="}, "--port wants a number"},
    {"PortNegative", {"--port", "-1"}, "--port wants a number"},
    {"PortTooLarge", {"--port", "65536"}, "--port wants a number"},
    {"PortHuge", {"--port", "99999999999999999999999999"}, "--port wants a number"},
    {"PortTrailingText", {"--port", "1700x"}, "--port wants a number"},
    {"BindNotAnAddress", {"--bind", "999.1.1.1"}, "--bind wants an IPv4 address"},
    {"BindName", {"--bind", "localhost"}, "--bind wants an IPv4 address"},
    {"FaultUnknown", {"--fault", "nonsense"}, "unknown fault 'nonsense'"},
    {"FaultNonAscii", {"--fault", "spl\xC3\xA9t"}, "unknown fault"},
    {"FaultEmpty", {"--fault", ""}, "unknown fault ''"},
    {"FaultParamLetters", {"--fault", "split-header:abc"}, "wants MS from 0 to 60000"},
    {"FaultParamNegative", {"--fault", "refuse:-1"}, "wants MS from 0 to 600000"},
    {"FaultParamTooLarge", {"--fault", "garbage:70000"}, "wants N from 1 to 65536"},
    {"FaultParamNotTaken", {"--fault", "reset:5"}, "takes no parameter"},
    {"FaultsConflict", {"--fault", "silence", "--fault", "flood"}, "cannot be combined"},
    {"ContentFaultsConflict", {"--fault=bad-marker", "--fault=huge"}, "cannot be combined"},
    {"FaultyConnectionsZero", {"--faulty-connections", "0"}, "--faulty-connections wants"},
    {"ReportEveryLetters", {"--report-every", "often"}, "--report-every wants milliseconds"},
    {"PortTwice", {"--port", "1800", "--port", "1801"}, "option '--port' given twice"},
    {"PortTwiceBothSpellings", {"--port=1800", "--port", "1800"}, "option '--port' given twice"},
    {"BindTwice", {"--bind", "127.0.0.1", "--bind=127.0.0.2"}, "option '--bind' given twice"},
    {"ReportEveryTwice",
     {"--report-every", "10", "--report-every", "20"},
     "option '--report-every' given twice"},
    {"FaultyConnectionsTwice",
     {"--faulty-connections", "1", "--faulty-connections", "2"},
     "option '--faulty-connections' given twice"},
    {"ScenarioTwice", {"--scenario", "a", "--scenario", "b"}, "option '--scenario' given twice"},
    {"ReplayEmpty", {"--replay="}, "--replay wants a file name"},
    {"SpeedWithoutReplay", {"--speed", "2"}, "--speed applies to --replay only"},
    {"SpeedZero", {"--replay", "r.pcap", "--speed", "0"}, "--speed wants a number above 0"},
    {"SpeedNegative", {"--replay", "r.pcap", "--speed", "-2"}, "--speed wants a number above 0"},
    {"SpeedLetters", {"--replay", "r.pcap", "--speed", "fast"}, "--speed wants a number above 0"},
    {"SpeedTooHigh", {"--replay", "r.pcap", "--speed", "1001"}, "--speed wants a number above 0"},
    {"SpeedNotANumber", {"--replay", "r.pcap", "--speed", "nan"}, "--speed wants a number above 0"},
    {"ScenarioEmpty", {"--scenario="}, "--scenario wants a file name"},
    {"TimeScaleZero", {"--time-scale", "0"}, "--time-scale wants a whole number from 1 to 3600"},
    {"TimeScaleTooHigh", {"--time-scale", "3601"}, "--time-scale wants a whole number"},
    {"TimeScaleLong",
     {"--time-scale", std::string(50000, '9')},
     "not '9999999999999999999999999999999999999999...'"},
    {"SeedWithoutNoise", {"--seed", "4"}, "--seed applies to --noise only"},
    {"SeedLetters", {"--noise", "--seed", "x"}, "--seed wants a whole number"},
    {"LoopWithoutReplay", {"--loop"}, "--loop applies to --replay only"},
    {"NoiseTwice", {"--noise", "--noise"}, "option '--noise' given twice"},
    {"SameFaultTwice",
     {"--fault", "garbage:10", "--fault", "garbage:20"},
     "fault 'garbage' given twice"},
};

// Names each test after its row instead of its index, so one row can be picked with a filter and
// keeps its name when rows are added before it.
INSTANTIATE_TEST_SUITE_P(Table, SimRefusesCommandLine, ::testing::ValuesIn(kBadCommandLines),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tidewell::simtest
