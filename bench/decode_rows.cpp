// SPDX-License-Identifier: GPL-3.0-or-later
#include "decode_rows.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "protocol/command_builders.h"
#include "record/pcapng_blocks.h"
#include "support/capture_builder.h"

namespace tidewell::bench {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kFullBytes = 1ull << 30;
constexpr std::uint64_t kQuickBytes = 16ull << 20;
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

// Runs the program with its output to /dev/null; its wall time and peak memory,
// or nothing when it ends with another status than `expected`.
Run Measure(const std::vector<std::string>& argv, int expected = 0) {
    Run run;
    const Clock::time_point start = Clock::now();
    const pid_t child = ::fork();
    if (child < 0) return run;
    if (child == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        // A status it is expected to end with is not worth its count of failures.
        if (expected != 0) ::dup2(null, STDERR_FILENO);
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

}  // namespace

std::vector<Row> MeasureDecode(const std::string& decodePath, const Timing& timing) {
    Row throughput{"tidewell-decode of a 1 GB capture",
                   "cat to /dev/null",
                   "MB/s",
                   {Goal::RatioAtLeast, 0.3},
                   {},
                   {}};
    Row memory{"tidewell-decode peak RSS, 1 GB capture",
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
    const std::uint64_t bytes = timing.quick ? kQuickBytes : kFullBytes;
    const std::uint64_t count = timing.quick ? kQuickConversations : kFullConversations;
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("tidewell-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string big = (folder / "session.pcap").string();
    const std::string small = (folder / "eighth.pcap").string();
    const std::string many = (folder / "conversations.pcap").string();
    const std::string fewer = (folder / "eighth-conversations.pcap").string();
    if (!WriteCapture(big, bytes) || !WriteCapture(small, bytes / kSmallerBy) ||
        !WriteConversations(many, count) || !WriteConversations(fewer, count / kSmallerBy)) {
        std::fprintf(stderr, "could not write the captures in %s\n", folder.c_str());
        std::filesystem::remove_all(folder);
        return {throughput, memory, conversations};
    }
    const double megabytes = static_cast<double>(std::filesystem::file_size(big)) / 1e6;
    Measure({"cat", big});  // into the page cache, so that both read from memory
    for (int i = 0; i < timing.repetitions; ++i) {
        const Run cat = Measure({"cat", big});
        const Run decode = Measure({decodePath, big});
        const Run smaller = Measure({decodePath, small});
        throughput.Add(megabytes / decode.seconds, megabytes / cat.seconds);
        memory.Add(decode.peakRssMb, smaller.peakRssMb);
        // Each one-byte conversation is an incomplete frame: status 1.
        conversations.Add(Measure({decodePath, many}, 1).peakRssMb,
                          Measure({decodePath, fewer}, 1).peakRssMb);
    }
    std::filesystem::remove_all(folder);
    return {throughput, memory, conversations};
}

}  // namespace tidewell::bench
