// SPDX-License-Identifier: GPL-3.0-or-later
#include "decode_rows.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "protocol/command_builders.h"
#include "record/pcapng_blocks.h"
#include "support/capture_builder.h"

namespace tidewell::bench {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kFullBytes = 256ull << 20;
constexpr std::uint64_t kQuickBytes = 16ull << 20;
// tshark reads a capture this many times smaller: 20 MB of the full one.
constexpr std::uint64_t kTsharkSmallerBy = 13;
// The smaller capture the peak memory is held against.
constexpr std::uint64_t kSmallerBy = 8;
constexpr std::uint64_t kFullConversations = 1'000'000;
constexpr std::uint64_t kQuickConversations = 16'384;

struct Run {
    double seconds = NAN;
    double peakRssMb = NAN;
};

// A capture of a console's session on loopback, about `bytes` long: status
// requests and reports 2.2 s apart, a command now and then, in one connection.
bool WriteCapture(const std::string& path, std::uint64_t bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    test::CaptureBuilder capture(test::CaptureFormat::Pcap, record::pcapng::kLinkEthernet);
    test::TcpSession session(capture, 41000);
    const FrameBytes request = BuildStatusRequest();
    const FrameBytes range = BuildRangeCommand(kLowFrequencySidescan, "200");
    FrameBytes report(kHeaderSize + 64, 0);
    report[0] = 0x01;
    report[1] = 0x16;
    report[2] = kSonarVersion;
    report[4] = kStatusReportType;
    report[12] = 64;
    std::int64_t timeUs = 1'765'843'200'000'000;
    session.Open(timeUs);
    std::uint64_t written = 0;
    for (std::uint64_t poll = 0; written < bytes; ++poll) {
        session.Send(true, request, timeUs += 2'200'000);
        session.Send(false, report, timeUs += 3'000);
        if (poll % 16 == 0) session.Send(true, range, timeUs += 1'000);
        if (poll % 4096 == 0) {
            const std::string part = capture.Take();
            file.write(part.data(), static_cast<std::streamsize>(part.size()));
            written += part.size();
        }
    }
    session.Close(timeUs + 1'000'000);
    const std::string rest = capture.Take();
    file.write(rest.data(), static_cast<std::streamsize>(rest.size()));
    return static_cast<bool>(file.flush());
}

// One-byte conversations to port 1700, each from an address of its own and
// never closed, as a long day of a flaky link leaves them: the decoder holds
// only those still open, and ends the oldest past its bound.
bool WriteConversations(const std::string& path, std::uint64_t count) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    test::CaptureBuilder capture(test::CaptureFormat::Pcap, record::pcapng::kLinkRaw);
    test::TcpPacket packet;
    packet.payload = {0x01};
    packet.timeUs = 1'765'843'200'000'000;
    for (std::uint64_t i = 0; i < count; ++i) {
        packet.clientAddress = 0x0A000000u + static_cast<std::uint32_t>(i);
        packet.timeUs += 1'000;
        capture.Add(packet);
        if (i % 65536 == 0 || i + 1 == count) {
            const std::string part = capture.Take();
            file.write(part.data(), static_cast<std::streamsize>(part.size()));
        }
    }
    return static_cast<bool>(file.flush());
}

// Runs a program with its output to `output` (/dev/null unless named); its
// wall time and peak memory, or nothing when it ends with another status than
// `expected`. A reference program's chatter on standard error is not shown.
Run Measure(const std::vector<std::string>& argv, int expected = 0, bool quiet = false,
            const std::string& output = "/dev/null") {
    Run run;
    const Clock::time_point start = Clock::now();
    const pid_t child = ::fork();
    if (child < 0) return run;
    if (child == 0) {
        const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(out, STDOUT_FILENO);
        // A status it is expected to end with is not worth its count of failures.
        if (expected != 0 || quiet) ::dup2(::open("/dev/null", O_WRONLY), STDERR_FILENO);
        std::vector<char*> args;
        for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    if (::wait4(child, &status, 0, &usage) != child) return run;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != expected) {
        std::fprintf(stderr, "%s ended with status %d\n", argv[0].c_str(), status);
        return run;
    }
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    run.peakRssMb = static_cast<double>(usage.ru_maxrss) / 1024.0;
    return run;
}

// tshark with the tree's dissector, unless the package's is loaded anyway
// (naming both registers the protocol twice).
std::vector<std::string> TsharkCommand(const std::string& capture) {
    std::vector<std::string> argv = {"tshark", "-n"};
    if (!std::filesystem::exists(INSTALLED_DISSECTOR_PATH)) {
        argv.push_back("-X");
        argv.push_back(std::string("lua_script:") + DISSECTOR_PATH);
    }
    for (const char* arg : {"-r", capture.c_str(), "-T", "fields", "-e", "tidewell.type"}) {
        argv.emplace_back(arg);
    }
    return argv;
}

// The message types tshark printed: a line per packet, the types of its
// frames separated by commas.
std::uint64_t TypesListed(const std::string& path) {
    std::ifstream listed(path);
    std::uint64_t types = 0;
    for (std::string line; std::getline(listed, line);) {
        if (!line.empty())
            types += 1 + static_cast<std::uint64_t>(std::count(line.begin(), line.end(), ','));
    }
    return types;
}

// The frames tidewell-decode --count --json found, from its "total"s before the failures.
std::uint64_t FramesCounted(const std::string& path) {
    std::ifstream counted(path);
    const std::string json((std::istreambuf_iterator<char>(counted)), {});
    std::uint64_t frames = 0;
    const std::size_t end = json.find("\"failures\"");
    for (std::size_t at = json.find("\"total\":"); at < end; at = json.find("\"total\":", at + 1)) {
        frames += std::strtoull(json.c_str() + at + 8, nullptr, 10);
    }
    return frames;
}

}  // namespace

std::vector<Row> MeasureDecode(const std::string& decodePath, const Timing& timing) {
    const std::string sizeText = timing.quick ? "16 MB" : "256 MB";
    const std::string reference = "tcpdump -r FILE -w /dev/null";
    const auto throughputRow = [&](const std::string& how, double bound) {
        return Row{"tidewell-decode" + how + " of a " + sizeText + " capture",
                   reference,
                   "MB/s",
                   {Goal::RatioAtLeast, bound},
                   {},
                   {}};
    };
    Row text = throughputRow("", 0.4);
    Row json = throughputRow(" --json", 0.35);
    Row count = throughputRow(" --count", 1.0);
    Row tshark{std::string("tidewell-decode of a ") + (timing.quick ? "2 MB" : "20 MB") +
                   " capture (tshark: one run)",
               "tshark with the dissector, -T fields -e tidewell.type",
               "MB/s",
               {Goal::RatioAtLeast, 100},
               {},
               {}};
    Row memory{"tidewell-decode peak RSS, " + sizeText + " capture",
               "the same, 1/8 of it",
               "MB",
               {Goal::RatioAtMost, 1.1},
               {},
               {}};
    Row conversations{"tidewell-decode peak RSS, 1 M open conversations",
                      "the same, 1/8 of them",
                      "MB",
                      {Goal::RatioAtMost, 1.1},
                      {},
                      {}};
    const std::vector<Row*> rows = {&text, &json, &count, &tshark, &memory, &conversations};
    const auto result = [&] {
        std::vector<Row> out;
        for (const Row* row : rows) out.push_back(*row);
        return out;
    };
    const std::uint64_t bytes = timing.quick ? kQuickBytes : kFullBytes;
    const std::uint64_t conversationCount = timing.quick ? kQuickConversations : kFullConversations;
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("tidewell-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string big = (folder / "session.pcap").string();
    const std::string small = (folder / "eighth.pcap").string();
    const std::string shared = (folder / "tshark.pcap").string();
    const std::string many = (folder / "conversations.pcap").string();
    const std::string fewer = (folder / "eighth-conversations.pcap").string();
    if (!WriteCapture(big, bytes) || !WriteCapture(small, bytes / kSmallerBy) ||
        !WriteCapture(shared, bytes / kTsharkSmallerBy) ||
        !WriteConversations(many, conversationCount) ||
        !WriteConversations(fewer, conversationCount / kSmallerBy)) {
        std::fprintf(stderr, "could not write the captures in %s\n", folder.c_str());
        std::filesystem::remove_all(folder);
        return result();
    }
    const auto megabytes = [](const std::string& path) {
        return static_cast<double>(std::filesystem::file_size(path)) / 1e6;
    };
    const double bigMb = megabytes(big);
    const std::vector<std::string> tcpdump = {"tcpdump", "-r", big, "-w", "/dev/null"};
    Measure({"cat", big});  // into the page cache, so that every program reads from memory
    for (int i = 0; i < timing.repetitions; ++i) {
        const Run dumped = Measure(tcpdump, 0, true);
        const Run decoded = Measure({decodePath, big});
        const Run asJson = Measure({decodePath, "--json", big});
        const Run counted = Measure({decodePath, "--count", big});
        const Run smaller = Measure({decodePath, small});
        text.Add(bigMb / decoded.seconds, bigMb / dumped.seconds);
        json.Add(bigMb / asJson.seconds, bigMb / dumped.seconds);
        count.Add(bigMb / counted.seconds, bigMb / dumped.seconds);
        memory.Add(decoded.peakRssMb, smaller.peakRssMb);
        // Each one-byte conversation is an incomplete frame: status 1.
        conversations.Add(Measure({decodePath, many}, 1).peakRssMb,
                          Measure({decodePath, fewer}, 1).peakRssMb);
    }
    // tshark takes minutes where the decoder takes a fraction of a second:
    // one run of it, against the decoder's best of three around it.
    const std::string listed = (folder / "tshark-types.txt").string();
    const std::string counted = (folder / "counted.json").string();
    const double sharedMb = megabytes(shared);
    double fastest = NAN;
    const auto decodeShared = [&] {
        const Run run = Measure({decodePath, shared});
        if (!(run.seconds >= fastest)) fastest = run.seconds;
    };
    decodeShared();
    const Run dissected = Measure(TsharkCommand(shared), 0, true, listed);
    decodeShared();
    decodeShared();
    tshark.Add(sharedMb / fastest, sharedMb / dissected.seconds);
    // Both must have found the same frames for the figures to compare.
    Measure({decodePath, "--count", "--json", shared}, 0, false, counted);
    if (TypesListed(listed) != FramesCounted(counted)) {
        std::fprintf(stderr, "tshark listed %llu frames, tidewell-decode counted %llu\n",
                     static_cast<unsigned long long>(TypesListed(listed)),
                     static_cast<unsigned long long>(FramesCounted(counted)));
        tshark.values.back() = NAN;
    }
    std::filesystem::remove_all(folder);
    return result();
}

}  // namespace tidewell::bench
