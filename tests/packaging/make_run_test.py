#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Ctrl-C at the terminal ends `make run` with status 0.

Runs the real `make run` (without its build step) on a terminal of its own,
waits until the console has connected to the simulator and asked for its
status, then types Ctrl-C as an operator does: the terminal sends SIGINT to
its foreground process group. make must end with status 0 and no error, and
the simulator must be gone with it.

Usage: make_run_test.py SOURCE_DIR BUILD_DIR (in a network namespace of its
own, or with 127.0.0.1:1700 free)
"""
import os
import pty
import select
import socket
import sys
import time

START_WAIT_S = 40  # a simulator and a console starting on a loaded machine
END_WAIT_S = 20    # the console ends about a second after Ctrl-C


def main():
    source, build = sys.argv[1], sys.argv[2]
    argv = ["make", "-C", source, "--no-print-directory", "-o", "build", "run",
            "BUILD_DIR=" + build]
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    pid, terminal = pty.fork()
    if pid == 0:
        os.execvpe(argv[0], argv, env)

    output = bytearray()
    status = None

    def pump(seconds, done):
        nonlocal status
        deadline = time.monotonic() + seconds
        while not done() and time.monotonic() < deadline:
            ready, _, _ = select.select([terminal], [], [], 0.1)
            if ready:
                try:
                    output.extend(os.read(terminal, 4096))
                except OSError:  # the terminal's other end closed
                    pass
            if status is None:
                ended, code = os.waitpid(pid, os.WNOHANG)
                if ended:
                    status = code
        return done()

    failures = []
    if not pump(START_WAIT_S, lambda: b"rx  status request" in output or status is not None):
        failures.append("the console did not ask the simulator for its status in time")
    if status is None:
        os.write(terminal, b"\x03")  # Ctrl-C, as the terminal's interrupt character
        if not pump(END_WAIT_S, lambda: status is not None):
            os.kill(pid, 9)
            os.waitpid(pid, 0)
            failures.append("make run did not end after Ctrl-C")
    text = output.decode(errors="replace")
    if status is not None:
        if not os.WIFEXITED(status) or os.WEXITSTATUS(status) != 0:
            how = (f"status {os.WEXITSTATUS(status)}" if os.WIFEXITED(status)
                   else f"signal {os.WTERMSIG(status)}")
            failures.append(f"make run ended with {how}, not 0")
        if "make: ***" in text:
            failures.append("make reported an error")
    with socket.socket() as probe:
        probe.settimeout(5)
        if probe.connect_ex(("127.0.0.1", 1700)) == 0:
            failures.append("the simulator still listens after make run ended")

    if failures:
        print(text)
        for failure in failures:
            print("FAIL: " + failure)
        return 1
    print("make run ended with status 0 on Ctrl-C, the simulator with it")
    return 0


if __name__ == "__main__":
    sys.exit(main())
