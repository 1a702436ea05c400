// SPDX-License-Identifier: GPL-3.0-or-later
// A program started for a test: spawned (never forked, so that a process with
// threads, a thread sanitizer's included, can start it safely), its standard
// output and error on pipes, killed and reaped when the object goes.
//
// The pipes are read only when the test asks (Output, Errors, WaitForOutput,
// WaitExit): a test that reads nothing lets them fill, as a terminal nobody
// reads would. A test that wants every line as it comes takes the output pipe
// for a reader of its own (TakeOutputFd).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tidewell::test {

class ChildProcess {
  public:
    using Millis = std::chrono::milliseconds;
    // Standard error on the output pipe, or on a pipe of its own.
    enum class Streams { Merged, Separate };
    // Standard input the test's own, or a pipe the test writes (InputFd).
    enum class Input { Inherited, Pipe };

    ChildProcess() = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    // `environment` entries ("NAME=value") replace or add to the test's own.
    // A process already started is killed first.
    bool Start(const std::string& path, const std::vector<std::string>& args,
               const std::vector<std::string>& environment = {}, Streams streams = Streams::Merged,
               Input input = Input::Inherited);
    pid_t Pid() const { return pid_; }
    bool Running() const { return pid_ > 0; }

    // What it has printed so far (standard error too when Merged).
    const std::string& Output();
    // What it has printed on standard error so far when Separate.
    const std::string& Errors();
    // Waits until `text` has appeared in the output at or after `from`.
    bool WaitForOutput(std::string_view text, Millis timeout, std::size_t from = 0);
    // The read end of the output pipe, for a reader of the caller's own, which
    // closes it; Output stays empty from then on.
    int TakeOutputFd();
    // The write end of its standard input with Input::Pipe; -1 otherwise or
    // once closed. Closing it is the end of the program's input.
    int InputFd() const { return inFd_; }
    void CloseInput();

    bool Signal(int signal) const;
    // The wait status once it has ended within `timeout`, nothing otherwise;
    // polled in small steps, reading the pipes meanwhile so that it never
    // blocks on a full one.
    std::optional<int> WaitExit(Millis timeout);
    // SIGKILL unless already ended, then reap; idempotent.
    void Kill();

  private:
    // Reads what the pipes hold, first waiting up to `timeoutMs` for any of it.
    void Collect(int timeoutMs);
    void ClosePipes();

    pid_t pid_ = -1;
    std::optional<int> status_;
    int outFd_ = -1;
    int errFd_ = -1;
    int inFd_ = -1;
    std::string out_;
    std::string err_;
};

}  // namespace tidewell::test
