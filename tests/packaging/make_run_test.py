#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""`make run` as a new user meets it: Ctrl-C at the terminal ends it with
status 0, whatever became of the simulator.

Runs the real `make run` (without its build step) on a terminal of its own,
waits until the console has connected and asked for the sonar's status, then
types Ctrl-C as an operator does: the terminal sends SIGINT to its foreground
process group. In every case make must end with status 0 and no error. The
cases:
- port 1700 free: make run starts a simulator, which is gone after Ctrl-C;
- port 1700 taken by a simulator started by hand (the README's scenario demo):
  make run says so, starts no second one, the console talks to the one there,
  which still runs after Ctrl-C;
- the simulator make run started has ended before Ctrl-C.

Usage: make_run_test.py SOURCE_DIR BUILD_DIR (in a network namespace of its
own, or with 127.0.0.1:1700 free)
"""
import os
import pty
import re
import select
import signal
import socket
import subprocess
import sys
import time

START_WAIT_S = 40  # a simulator and a console starting on a loaded machine
END_WAIT_S = 20    # the console ends about a second after Ctrl-C
STATUS_REQUEST = b"rx  status request"


def listening(port=1700):
    with socket.socket() as probe:
        probe.settimeout(5)
        return probe.connect_ex(("127.0.0.1", port)) == 0


def listener_pid(port=1700):
    """The process that listens on the port, from the kernel's socket table."""
    table = subprocess.run(["ss", "-Hltnp", f"sport = :{port}"], capture_output=True,
                           text=True, timeout=10).stdout
    found = re.search(r"pid=(\d+)", table)
    return int(found.group(1)) if found else None


class Pump:
    """Reads a terminal or pipe into `output`; reaps `pid`, when given, into
    `status` as it ends."""

    def __init__(self, fd, pid=None):
        self.fd, self.pid = fd, pid
        self.output = bytearray()
        self.status = None

    def poll(self, seconds):
        ready, _, _ = select.select([self.fd], [], [], seconds)
        if ready:
            try:
                self.output.extend(os.read(self.fd, 4096))
            except OSError:  # the terminal's other end closed
                pass
        if self.pid is not None and self.status is None:
            ended, code = os.waitpid(self.pid, os.WNOHANG)
            if ended:
                self.status = code

    def until(self, seconds, done):
        deadline = time.monotonic() + seconds
        while not done() and time.monotonic() < deadline:
            self.poll(0.1)
        return done()


def make_run(source, build, case, failures, seen_by=None, before_ctrl_c=None):
    """Runs `make run` on a terminal, Ctrl-C once the console asked for status.
    `seen_by` is the pump whose output shows the status request (make run's own
    when it started the simulator)."""
    argv = ["make", "-C", source, "--no-print-directory", "-o", "programs", "run",
            "BUILD_DIR=" + build]
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    pid, terminal = pty.fork()
    if pid == 0:
        os.execvpe(argv[0], argv, env)
    run = Pump(terminal, pid)
    watched = seen_by or run

    def asked():
        if watched is not run:
            watched.poll(0)
        return STATUS_REQUEST in watched.output or run.status is not None

    if not run.until(START_WAIT_S, asked) or run.status is not None:
        failures.append(f"{case}: the console did not ask the simulator for its status in time")
    if run.status is None:
        if before_ctrl_c:
            before_ctrl_c(run)
        os.write(terminal, b"\x03")  # Ctrl-C, as the terminal's interrupt character
        if not run.until(END_WAIT_S, lambda: run.status is not None):
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
            failures.append(f"{case}: make run did not end after Ctrl-C")
    os.close(terminal)
    text = run.output.decode(errors="replace")
    status = run.status
    if status is not None:
        if not os.WIFEXITED(status) or os.WEXITSTATUS(status) != 0:
            how = (f"status {os.WEXITSTATUS(status)}" if os.WIFEXITED(status)
                   else f"signal {os.WTERMSIG(status)}")
            failures.append(f"{case}: make run ended with {how}, not 0")
        if "make: ***" in text:
            failures.append(f"{case}: make reported an error")
    return text


def port_free(case, failures):
    text = make_run(SOURCE, BUILD, case, failures)
    if listening():
        failures.append(f"{case}: the simulator still listens after make run ended")
    return text


def port_taken(case, failures):
    """A simulator started by hand first, as the README's scenario demo does."""
    sim = subprocess.Popen([os.path.join(BUILD, "bin", "topside-sim")], stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT)
    try:
        own = Pump(sim.stdout.fileno())
        if not own.until(START_WAIT_S, lambda: b"listening on" in own.output):
            failures.append(f"{case}: the simulator started by hand did not listen")
            return own.output.decode(errors="replace")
        text = make_run(SOURCE, BUILD, case, failures, seen_by=own)
        if "already listens on 127.0.0.1:1700" not in text:
            failures.append(f"{case}: make run did not say it uses what listens on the port")
        if "cannot listen" in text or "Address already in use" in text:
            failures.append(f"{case}: make run started a second simulator")
        if sim.poll() is not None or not listening():
            failures.append(f"{case}: the simulator started by hand did not outlive make run")
        return text + "\n-- the simulator started by hand:\n" + own.output.decode(errors="replace")
    finally:
        sim.terminate()
        sim.wait(timeout=20)


def simulator_gone(case, failures):
    """The simulator make run started ends first; Ctrl-C still ends with 0."""

    def end_simulator(run):
        pid = listener_pid()
        if pid is None:
            failures.append(f"{case}: no simulator listens on port 1700")
            return
        os.kill(pid, signal.SIGTERM)
        if not run.until(END_WAIT_S, lambda: not listening()):
            failures.append(f"{case}: the simulator did not end on SIGTERM")

    return make_run(SOURCE, BUILD, case, failures, before_ctrl_c=end_simulator)


def main():
    failures = []
    outputs = []
    for case, run in [("port 1700 free", port_free), ("port 1700 taken", port_taken),
                      ("simulator ended first", simulator_gone)]:
        count = len(failures)
        text = run(case, failures)
        if len(failures) > count:
            outputs.append(f"== {case}\n{text}")
        else:
            print(f"{case}: make run ended with status 0 on Ctrl-C")
    if failures:
        print("\n".join(outputs))
        for failure in failures:
            print("FAIL: " + failure)
        return 1
    return 0


if __name__ == "__main__":
    SOURCE, BUILD = sys.argv[1], sys.argv[2]
    sys.exit(main())
