#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Console records opened by tshark with the dissector installed in a plugin
folder and no options: frames with their directions and times, notes as
notes, an operator's mark as a mark; and a record cut by kill -9 opens without complaint in tshark and in
tidewell-decode.

Usage: record_tshark_test.py --writer P --decode P --lua P --work DIR
Exit status 77 (skipped) when tshark is missing.
"""
import argparse
import json
import os
import shutil
import signal
import subprocess
import sys

SKIP = 77
WAIT_S = 60


def tshark(env, path, fields, display_filter="tidewell"):
    argv = ["tshark", "-n", "-r", path, "-T", "fields", "-Y", display_filter]
    for field in fields:
        argv += ["-e", field]
    result = subprocess.run(argv, capture_output=True, text=True, env=env, timeout=WAIT_S)
    return result.returncode, [line.split("\t") for line in result.stdout.splitlines()], result.stderr


def main():
    parser = argparse.ArgumentParser()
    for option in ("--writer", "--decode", "--lua", "--work"):
        parser.add_argument(option, required=True)
    args = parser.parse_args()
    if shutil.which("tshark") is None:
        print("skipped: tshark is not installed")
        return SKIP
    shutil.rmtree(args.work, ignore_errors=True)
    home = os.path.join(args.work, "home")
    plugins = os.path.join(home, ".local", "lib", "wireshark", "plugins")
    os.makedirs(plugins)
    shutil.copy(args.lua, plugins)
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"))
    failures = []

    sample = os.path.join(args.work, "sample.pcapng")
    subprocess.run([args.writer, sample], check=True, timeout=WAIT_S)
    status, rows, errors = tshark(env, sample, ["frame.time_epoch", "tidewell.direction",
                                                "tidewell.type", "tidewell.note",
                                                "tidewell.mark"])
    expected = [
        ["1765843200.000000000", "", "", "connected to 127.0.0.1:1700", ""],
        ["1765843201.000000000", "console to topside program", "40", "", ""],
        ["1765843202.000000000", "topside program to console", "41", "", ""],
        ["1765843203.000000000", "console to topside program", "128", "", ""],
        ["1765843203.500000000", "", "", "", "line 12"],
        ["1765843204.000000000", "", "", "link dropped by the watchdog", ""],
    ]
    if status != 0 or rows != expected:
        failures.append(f"sample record: status {status}, rows {rows}, stderr {errors}")
    status, rows, errors = tshark(env, sample, ["frame.number"],
                                  "_ws.malformed || _ws.expert.severity >= warning")
    if status != 0 or rows:
        failures.append(f"sample record: problems in packets {rows} {errors}")

    killed = os.path.join(args.work, "killed.pcapng")
    writer = subprocess.Popen([args.writer, "--until-killed", killed], stdout=subprocess.PIPE,
                              text=True)
    try:
        said = writer.stdout.readline()
    finally:
        writer.send_signal(signal.SIGKILL)
        writer.wait(WAIT_S)
    status, rows, errors = tshark(env, killed, ["tidewell.type"])
    if said != "recorded\n" or status != 0 or len(rows) < 20 or \
            any(row != ["40"] for row in rows):
        failures.append(f"killed record: said {said!r}, status {status}, {len(rows)} frames, "
                        f"stderr {errors}")

    decoded = subprocess.run([args.decode, "--json", killed], capture_output=True, text=True,
                             timeout=WAIT_S)
    frames = [json.loads(line) for line in decoded.stdout.splitlines()]
    if decoded.returncode != 0 or len(frames) != len(rows) or \
            any(f.get("summary") != "status request" or
                f.get("direction") != "console to topside program" for f in frames):
        failures.append(f"killed record: the decoder ended with {decoded.returncode} after "
                        f"{len(frames)} frames (tshark {len(rows)}): {decoded.stderr}")

    for failure in failures:
        print("FAIL: " + failure)
    if not failures:
        print("records open in tshark with the installed dissector")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
