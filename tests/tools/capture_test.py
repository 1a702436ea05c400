#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Real captures read by both tools.

Runs the real tidewell (offscreen) against topside-sim on loopback inside a
private network namespace, so that its 127.0.0.1:1700 is its own, and records
the traffic with tcpdump: a whole resync and three status polls; the split-header
and split-payload faults, each with a size-0 frame before every report; split
reports each led by an urgent byte, which the console's socket takes out of band;
a flood of reports, many frames to a segment; reports that fail the frame checks;
a status request on another port, for the heuristic, ending in a bad header
with a good frame after it in the same segment; and a session replayed by the
simulator from a capture, captured again. Then it checks what the Wireshark
dissector makes of each capture, that tidewell-decode --raw reads the same
TCP payload bytes (less the urgent bytes) frame by frame as the dissector does,
and that tidewell-decode reading the capture itself puts the same frames
together, each with the time of the packet the dissector shows it in.

Usage: capture_test.py --tidewell P --sim P --decode P --lua P --work DIR
Exit status 77 (skipped) when tshark or tcpdump is missing or no network
namespace can be made.
"""
import argparse
import fcntl
import json
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import time

SKIP = 77
START_WAIT_S = 20  # a program starting up on a loaded machine
POLL_WAIT_S = 40   # a resync and three polls 2.2 s apart, with room for load
TSHARK_WAIT_S = 120

# The resync a console with its default settings sends when the link comes up:
# (type, subsystem, channel, summary line); None stands for the clock's line.
RESYNC = [
    (21, 255, 0, "reset  subsystem 255 (topside)"),
    (21, 21, 0, "reset  subsystem 21 (HF sidescan)"),
    (21, 20, 0, "reset  subsystem 20 (LF sidescan)"),
    (21, 0, 0, "reset  subsystem 0 (sub-bottom)"),
    (420, 0, 0, "recording  off"),
    (22, 0, 0, None),
    (120, 21, 0, "sonar on  subsystem 21 (HF sidescan)  off"),
    (128, 21, 0, "range  subsystem 21 (HF sidescan)  100000"),
    (121, 21, 0, "power  subsystem 21 (HF sidescan)  channel 0  1000"),
    (121, 21, 1, "power  subsystem 21 (HF sidescan)  channel 1  1000"),
    (125, 21, 0, "trigger  subsystem 21 (HF sidescan)  internal"),
    (128, 20, 0, "range  subsystem 20 (LF sidescan)  100000"),
    (129, 21, 0, "coupling  subsystem 21 (HF sidescan)  to subsystem 20 (LF sidescan)"),
    (120, 20, 0, "sonar on  subsystem 20 (LF sidescan)  off"),
    (125, 20, 0, "trigger  subsystem 20 (LF sidescan)  internal"),
    (121, 20, 0, "power  subsystem 20 (LF sidescan)  channel 0  1000"),
    (121, 20, 1, "power  subsystem 20 (LF sidescan)  channel 1  1000"),
    (129, 20, 0, "coupling  subsystem 20 (LF sidescan)  to subsystem 21 (HF sidescan)"),
    (120, 0, 0, "sonar on  subsystem 0 (sub-bottom)  off"),
    (128, 0, 0, "range  subsystem 0 (sub-bottom)  100000"),
    (125, 0, 0, "trigger  subsystem 0 (sub-bottom)  internal"),
    (121, 0, 0, "power  subsystem 0 (sub-bottom)  channel 0  1000"),
    (121, 0, 1, "power  subsystem 0 (sub-bottom)  channel 1  1000"),
    (129, 0, 0, "coupling  subsystem 0 (sub-bottom)  to subsystem 21 (HF sidescan)"),
    (133, 21, 0, "startup  subsystem 21 (HF sidescan)  2"),
    (133, 20, 0, "startup  subsystem 20 (LF sidescan)  2"),
    (133, 0, 0, "startup  subsystem 0 (sub-bottom)  0"),
]
STATUS_VALUES = ["power_v", "ambient_c", "bottle_c", "overflow", "error", "activity"]
FRAME_FIELDS = ["type", "subsystem", "channel", "size", "summary"]

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL: " + message, flush=True)
    return condition


def wait_for(predicate, seconds, step=0.05):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(step)
    return predicate()


def read(path):
    try:
        with open(path, "r", errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        return ""


def bring_loopback_up():
    siocgifflags, siocsifflags, iff_up = 0x8913, 0x8914, 0x1
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        request = struct.pack("16sh", b"lo", 0)
        flags = struct.unpack("16sh", fcntl.ioctl(s, siocgifflags, request))[1]
        fcntl.ioctl(s, siocsifflags, struct.pack("16sh", b"lo", flags | iff_up))


class Process:
    """A child whose output goes to a file; stopped by its own pid only."""

    def __init__(self, name, argv, work, env=None):
        self.log = os.path.join(work, name + ".log")
        self.out = open(self.log, "w")
        self.proc = subprocess.Popen(argv, stdout=self.out, stderr=subprocess.STDOUT,
                                     stdin=subprocess.DEVNULL, env=env)

    def output(self):
        return read(self.log)

    def stop(self, sig=signal.SIGTERM, seconds=10):
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
            try:
                self.proc.wait(seconds)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(seconds)
        self.out.close()


def capture(args, name, sim_args, until, packet_count=None):
    """Records one session of tidewell against topside-sim; returns the pcap
    path and the simulator's log."""
    pcap = os.path.join(args.work, name + ".pcap")
    dump_argv = ["tcpdump", "-i", "lo", "-U", "--immediate-mode", "-Z", "root", "-B", "32768",
                 "-w", pcap]
    if packet_count:
        dump_argv += ["-c", str(packet_count)]
    dump = Process(name + "-tcpdump", dump_argv + ["tcp port 1700"], args.work)
    sim = console = None
    try:
        if not check(wait_for(lambda: "listening on" in dump.output(), START_WAIT_S),
                     f"{name}: tcpdump did not start: {dump.output()}"):
            return pcap, ""
        sim = Process(name + "-sim", [args.sim] + sim_args, args.work)
        if not check(wait_for(lambda: "listening on" in sim.output(), START_WAIT_S),
                     f"{name}: topside-sim did not start: {sim.output()}"):
            return pcap, sim.output()
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
        console = Process(name + "-tidewell", [args.tidewell], args.work, env)
        check(wait_for(lambda: until(sim.output(), dump), POLL_WAIT_S),
              f"{name}: the session did not get far enough:\n{sim.output()}")
    finally:
        if console:
            console.stop()
        if sim:
            sim.stop()
        if packet_count:
            # The capture ends by itself after its packets.
            wait_for(lambda: dump.proc.poll() is not None, START_WAIT_S)
        else:
            # Everything up to both ends' FIN has been written before the capture stops.
            wait_for(lambda: len(tshark_fields(args, pcap, ["frame.number"],
                                               "tcp.flags.fin == 1")) >= 2, START_WAIT_S, 0.5)
        dump.stop(signal.SIGINT)
    return pcap, sim.output() if sim else ""


def tshark(args, pcap, extra):
    result = subprocess.run(["tshark", "-n", "-X", "lua_script:" + args.lua, "-r", pcap] + extra,
                            capture_output=True, text=True, timeout=TSHARK_WAIT_S)
    return result


def tshark_fields(args, pcap, fields, display_filter=None):
    """One dict per packet: field name -> list of values, in packet order."""
    extra = ["-T", "json"]
    for field in fields:
        extra += ["-e", field]
    if display_filter:
        extra += ["-Y", display_filter]
    result = tshark(args, pcap, extra)
    if not check(result.returncode == 0, f"tshark {' '.join(extra)}: {result.stderr}"):
        return []
    return [packet["_source"]["layers"] for packet in json.loads(result.stdout)]


def dissected_frames(args, pcap, port):
    """Every frame the dissector shows, in order, per direction (True: to port 1700),
    and the TCP streams that carry them."""
    wanted = ["tcp.stream", "tcp.dstport", "frame.time_epoch"] + \
        ["tidewell." + f for f in FRAME_FIELDS + STATUS_VALUES]
    frames = {True: [], False: []}
    streams = set()
    for packet in tshark_fields(args, pcap, wanted, "tidewell"):
        streams.add(int(packet["tcp.stream"][0]))
        to_server = packet["tcp.dstport"][0] == str(port)
        count = len(packet.get("tidewell.type", []))
        status_index = 0
        for i in range(count):
            frame = {f: packet["tidewell." + f][i] for f in FRAME_FIELDS}
            frame = {k: (v if k == "summary" else int(v)) for k, v in frame.items()}
            if frame["type"] == 41 and "tidewell.power_v" in packet:
                frame.update({v: int(packet["tidewell." + v][status_index])
                              for v in STATUS_VALUES})
                status_index += 1
            frame["packet"] = count
            seconds, _, fraction = packet["frame.time_epoch"][0].partition(".")
            frame["time_us"] = int(seconds) * 1000000 + int((fraction + "000000")[:6])
            frames[to_server].append(frame)
    return frames, sorted(streams)


def urgent_bytes(args, pcap):
    """Where the urgent bytes stand: (stream, source port) -> indices into that
    direction's bytes. The urgent pointer points just past the urgent byte, and
    relative sequence number 1 is a direction's first byte."""
    where = {}
    for packet in tshark_fields(args, pcap, ["tcp.stream", "tcp.srcport", "tcp.seq",
                                             "tcp.urgent_pointer"], "tcp.flags.urg == 1"):
        key = (int(packet["tcp.stream"][0]), int(packet["tcp.srcport"][0]))
        index = int(packet["tcp.seq"][0]) + int(packet["tcp.urgent_pointer"][0]) - 2
        where.setdefault(key, set()).add(index)
    return where


def tcp_streams(args, pcap, numbers, port, out_of_band=False):
    """The TCP connections' bytes per direction (True: to port 1700), one
    connection after the other, as tshark's stream following puts them
    together: in order, once each. With `out_of_band`, the urgent bytes are
    left out, as the console's socket leaves them out of what it reads."""
    urgent = urgent_bytes(args, pcap) if out_of_band else {}
    follow = []
    for number in numbers:
        follow += ["-z", f"follow,tcp,raw,{number}"]
    result = tshark(args, pcap, ["-q"] + follow)
    check(result.returncode == 0, f"follow streams {numbers}: {result.stderr}")
    blocks = {}  # stream number -> bytes per direction
    node0_is_server = None
    ports = {}  # stream number -> the client's port
    for line in result.stdout.splitlines():
        if line.startswith("Filter: tcp.stream eq "):
            number = int(line.split()[-1])
            block = blocks.setdefault(number, {True: b"", False: b""})
        elif line.startswith("Node 0: "):
            node0_is_server = line.endswith(f":{port}")
            client = line if not node0_is_server else None
            if client:
                ports[number] = int(client.rsplit(":", 1)[1])
        elif line.startswith("Node 1: ") and node0_is_server:
            ports[number] = int(line.rsplit(":", 1)[1])
        elif re.fullmatch(r"\t?[0-9a-f]+", line):
            # Indented lines are node 1's, sent to node 0.
            from_node1 = line.startswith("\t")
            to_server = node0_is_server if from_node1 else not node0_is_server
            block[to_server] += bytes.fromhex(line.strip())
    for number, block in blocks.items():
        for direction in (True, False):
            source = ports.get(number) if direction else port
            gone = urgent.get((number, source), set())
            block[direction] = bytes(b for i, b in enumerate(block[direction]) if i not in gone)
    return {direction: b"".join(blocks[n][direction] for n in sorted(blocks))
            for direction in (True, False)}


def decoded_frames(args, pcap, name, numbers, port, out_of_band=True):
    """tidewell-decode --raw over each direction's TCP payload bytes, as the
    console reads them (`out_of_band`) or as they stand in the segments."""
    frames = {}
    for direction, data in tcp_streams(args, pcap, numbers, port, out_of_band).items():
        path = os.path.join(args.work, f"{name}-{'up' if direction else 'down'}"
                            f"{'' if out_of_band else '-inline'}.bin")
        with open(path, "wb") as f:
            f.write(data)
        result = subprocess.run([args.decode, "--raw", "--json", path], capture_output=True,
                                text=True, timeout=TSHARK_WAIT_S)
        records = [json.loads(line) for line in result.stdout.splitlines()]
        frames[direction] = (result.returncode, records)
    return frames


def decoded_capture(args, pcap, port):
    """tidewell-decode --json on the capture itself: its status, and its frames
    and failures per direction (True: to the topside program)."""
    result = subprocess.run([args.decode, "--json", "--port", str(port), pcap],
                            capture_output=True, text=True, timeout=TSHARK_WAIT_S)
    records = {True: [], False: []}
    for line in result.stdout.splitlines():
        record = json.loads(line)
        if "note" not in record:
            records[record["direction"] == "console to topside program"].append(record)
    return result.returncode, records


def check_count_agrees(args, pcap, name, port):
    """tidewell-decode --count says what a full decode of the same capture shows:
    the frames of each type each way, the failures and the bytes skipped, and
    ends with the same status."""
    def run(*options):
        return subprocess.run([args.decode, *options, "--port", str(port), pcap],
                              capture_output=True, text=True, timeout=TSHARK_WAIT_S)
    full, counted = run("--json"), run("--count", "--json")
    ways = {"console to topside program": "to_topside",
            "topside program to console": "from_topside"}
    frames, failures, skipped = {}, {}, {}
    for line in full.stdout.splitlines():
        record = json.loads(line)
        way = ways[record["direction"]] if "direction" in record else None
        if "error" in record:
            failures[way] = failures.get(way, 0) + 1
            if record["error"] == "skipped":
                skipped[way] = skipped.get(way, 0) + int(record["detail"].split()[0])
        elif "length" in record:
            by_way = frames.setdefault(record["type"], {})
            by_way[way] = by_way.get(way, 0) + 1

    def columns(by_way):
        return {"to_topside": by_way.get("to_topside", 0),
                "from_topside": by_way.get("from_topside", 0),
                "total": sum(by_way.values())}
    expected = {"frames": [dict(type=t, **columns(frames[t])) for t in sorted(frames)],
                "failures": columns(failures), "bytes_skipped": columns(skipped)}
    got = json.loads(counted.stdout) if counted.stdout else {}
    for row in got.get("frames", []):
        row.pop("type_name", None)
    check(got == expected, f"{name}: --count says {got}, a full decode {expected}")
    check(counted.returncode == full.returncode,
          f"{name}: --count ended with {counted.returncode}, a full decode {full.returncode}")


def check_no_errors(args, pcap, name):
    display_filter = ("_ws.malformed || _ws.expert.severity >= error || _ws.lua.error || "
                      "tidewell.problem")
    hits = tshark_fields(args, pcap, ["frame.number"], display_filter)
    check(not hits, f"{name}: packets match {display_filter}: {hits[:5]}")


def check_tools_agree(args, pcap, name, incomplete_tail=False, bad_frame=None, port=1700,
                      bad_frame_to_sonar=False):
    """The decoder reads each direction's bytes as the dissector does, frame by frame.
    `bad_frame` is the one failure expected, from the sonar unless `bad_frame_to_sonar`."""
    dissected, streams = dissected_frames(args, pcap, port)
    decoded = decoded_frames(args, pcap, name, streams, port)
    whole_status, whole = decoded_capture(args, pcap, port)
    check_count_agrees(args, pcap, name, port)
    for direction, label in ((True, "console to sonar"), (False, "sonar to console")):
        status, records = decoded[direction]
        # Read from the capture itself: the dissector's frames, and the failures
        # of the stream's bytes (a conversation's last failure comes at the end).
        good = [(r["type"], r["summary"]) for r in whole[direction] if "error" not in r]
        check(good == [(f["type"], f["summary"]) for f in dissected[direction]],
              f"{name} {label}: the decoder reading the capture has {len(good)} frames "
              f"{good[:3]}..., the dissector {len(dissected[direction])}")
        errors = sorted(r["error"] for r in whole[direction] if "error" in r)
        check(errors == sorted(r["error"] for r in records if "error" in r),
              f"{name} {label}: the decoder reading the capture fails with {errors}")
        check(whole_status == (1 if any("error" in r for d in whole.values() for r in d) else 0),
              f"{name}: the decoder reading the capture ended with status {whole_status}")
        times = [r["time_us"] for r in whole[direction] if "error" not in r]
        check(times == [f["time_us"] for f in dissected[direction]],
              f"{name} {label}: frame times {times[:5]}... differ from the dissector's packets")
        failed = [r for r in records if "error" in r]
        if bad_frame and direction == bad_frame_to_sonar:
            # The decoder goes on at the next marker, which is the next connection's first frame.
            check(status == 1 and [r["error"] for r in failed] == [bad_frame, "skipped"],
                  f"{name} {label}: decoder failures {failed}, expected {bad_frame}")
        elif incomplete_tail and failed:
            # A capture cut off after a number of packets may end inside a frame.
            check(len(failed) == 1 and failed[0]["error"] == "incomplete frame"
                  and records[-1] is failed[0], f"{name} {label}: decoder failures {failed}")
        else:
            check(status == 0 and not failed, f"{name} {label}: decoder failures {failed}")
        good = [r for r in records if "error" not in r]
        mine = dissected[direction]
        check(len(good) == len(mine),
              f"{name} {label}: decoder has {len(good)} frames, dissector {len(mine)}")
        for i, (d, w) in enumerate(zip(good, mine)):
            seen = {"type": d["type"], "subsystem": d["subsystem"], "channel": d["channel"],
                    "size": d["size"], "summary": d["summary"]}
            if d["type"] == 41:
                seen.update({v: d["payload"][v] for v in STATUS_VALUES})
            shown = {k: w[k] for k in seen}
            if not check(seen == shown, f"{name} {label} frame {i + 1}: decoder {seen}, "
                                        f"dissector {shown}"):
                break
    return dissected, decoded


def sim_reports(sim_log):
    """The status reports the simulator says it sent, as summary lines."""
    return re.findall(r"  tx  (status report  .*)", sim_log)


def status_requests(sim_log):
    return sim_log.count("  rx  status request")


def check_plain(args):
    started = int(time.time())
    pcap, log = capture(args, "resync", [], lambda log, _: status_requests(log) >= 3)
    ended = int(time.time())
    check_no_errors(args, pcap, "resync")
    frames, _ = check_tools_agree(args, pcap, "resync")
    up = frames[True]
    check(len(up) >= 30, f"resync: {len(up)} frames from the console, 30 expected")
    for i, (mtype, subsystem, channel, summary) in enumerate(RESYNC):
        if i >= len(up):
            break
        f = up[i]
        check((f["type"], f["subsystem"], f["channel"]) == (mtype, subsystem, channel),
              f"resync message {i + 1}: {f}, expected type {mtype} subsystem {subsystem}")
        if summary is None:
            m = re.fullmatch(r"clock  (\d+) \(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d UTC\)", f["summary"])
            check(m and started - 2 <= int(m.group(1)) <= ended + 2,
                  f"resync clock {f['summary']} outside {started}..{ended}")
        else:
            check(f["summary"] == summary, f"resync message {i + 1}: {f['summary']!r}")
    requests = [f for f in up[len(RESYNC):] if f["type"] == 40]
    check(len(requests) >= 3 and all(f["size"] == 100 for f in requests),
          f"resync: status requests after the resync: {requests}")
    # The simulator's own account of what it received agrees, line for line.
    received = re.findall(r"  rx  (.*)", log)
    check(received == [f["summary"] for f in up][:len(received)] and len(received) >= 30,
          "resync: the simulator's rx lines differ from the dissector's frames")
    reports = [f for f in frames[False] if f["type"] == 41]
    check([f["summary"] for f in reports] == sim_reports(log) and len(reports) >= 3,
          f"resync: reports {[f['summary'] for f in reports]} vs {sim_reports(log)}")
    # After the resync every sonar is off: the simulator's model reports its
    # resting supply and temperatures, no errors and no pings.
    check(all(20 <= f["power_v"] <= 30 and 10 <= f["ambient_c"] <= 30 and
              10 <= f["bottle_c"] <= 40 and f["error"] == 0 and f["overflow"] == 0 and
              f["activity"] == 0 for f in reports),
          f"resync: implausible report values {reports}")
    # Fields are filterable by name.
    for display_filter, expected in (("tidewell.type == 121", 6), ("tidewell.type == 21", 4),
                                     ("tidewell.subsystem == 20 && tidewell.type == 128", 1),
                                     ("tidewell.range == 100000", 3),
                                     ("tidewell.coupled_to == 21", 2)):
        hits = tshark_fields(args, pcap, ["frame.number"], display_filter)
        check(len(hits) == expected, f"resync: {display_filter} matches {len(hits)} packets")


def check_split(args, fault):
    name = fault
    pcap, log = capture(args, name, ["--fault", fault, "--fault", "zero-size"],
                        lambda log, _: len(sim_reports(log)) >= 2 and
                        log.count(f"fault {fault}: report sent as") >= 2 and
                        status_requests(log) >= 3)
    check_no_errors(args, pcap, name)
    # The capture stops when it has seen enough, which may be between the pieces of a report.
    frames, _ = check_tools_agree(args, pcap, name, incomplete_tail=True)
    down = frames[False]
    reports = [f for f in down if f["type"] == 41 and f["size"] > 0]
    empty = [f for f in down if f["type"] == 41 and f["size"] == 0]
    check([f["summary"] for f in reports] == sim_reports(log)[:len(reports)] and
          len(reports) >= 2, f"{name}: reassembled reports {reports} vs {sim_reports(log)}")
    check(len(empty) >= len(reports), f"{name}: size-0 frames {len(empty)}")
    # The reports were carried in two segments each and put together again.
    joined = tshark_fields(args, pcap, ["tidewell.summary"],
                           "tidewell.segment_count == 2 && tcp.srcport == 1700 && "
                           "tidewell.size == 64")
    check(len(joined) >= 2, f"{name}: {len(joined)} reports reassembled from two segments")


def check_urgent(args):
    """Every report split in two and led by an urgent byte: the dissector leaves the
    urgent byte out of the stream, as the console's socket does, and shows every
    report; the decoder reads the same reports from the same bytes, whether the
    urgent bytes are taken out or left in the stream (then it goes on at the next
    marker after each)."""
    name = "urgent"
    pcap, log = capture(args, name, ["--fault", "split-payload", "--fault", "urgent"],
                        lambda log, _: len(sim_reports(log)) >= 3 and
                        log.count("fault urgent: one out-of-band byte") >= 3 and
                        status_requests(log) >= 4)
    check_no_errors(args, pcap, name)
    frames, decoded = check_tools_agree(args, pcap, name, incomplete_tail=True)
    shown = [f["summary"] for f in frames[False] if f["type"] == 41]
    filtered = tshark_fields(args, pcap, ["tidewell.summary"], "tidewell.type == 41")
    check([p["tidewell.summary"][0] for p in filtered] == shown,
          f"{name}: tidewell.type == 41 matches {filtered}")
    check(shown == sim_reports(log)[:len(shown)] and len(shown) >= 3,
          f"{name}: reports {shown} vs {sim_reports(log)}")
    decoded_reports = [r["summary"] for r in decoded[False][1] if r.get("type") == 41]
    check(decoded_reports == shown, f"{name}: decoder's reports {decoded_reports}")
    urgent = tshark_fields(args, pcap, ["tidewell.urgent"], "tidewell.urgent")
    check(len(urgent) >= len(shown) and all(p["tidewell.urgent"] == ["0x55"] for p in urgent),
          f"{name}: urgent bytes shown {urgent} for {len(shown)} reports")
    _, streams = dissected_frames(args, pcap, 1700)
    inline = decoded_frames(args, pcap, name, streams, 1700, out_of_band=False)
    _, records = inline[False]
    inline_reports = [r["summary"] for r in records if r.get("type") == 41]
    check(inline_reports == shown, f"{name}: with the urgent bytes in the stream the decoder "
                                   f"reads {inline_reports}, the dissector {shown}")
    check(any(r.get("error") == "bad marker" for r in records),
          f"{name}: no urgent byte in the stream the decoder read inline")


def check_flood(args):
    pcap, log = capture(args, "flood", ["--fault", "flood"],
                        lambda log, dump: dump.proc.poll() is not None, packet_count=60)
    check_no_errors(args, pcap, "flood")
    frames, _ = check_tools_agree(args, pcap, "flood", incomplete_tail=True)
    down = frames[False]
    check(any(f["packet"] >= 2 for f in down),
          "flood: no segment carried several frames")
    check(len(down) >= 64, f"flood: only {len(down)} reports dissected")


def check_bad_frame(args, fault, error):
    """A report that fails the frame checks: an expert-info error in the dissector
    and a failure at the same place for the decoder; the console reconnects."""
    pcap, log = capture(args, fault, ["--fault", fault, "--faulty-connections", "1"],
                        lambda log, _: log.count("  connected  ") >= 2)
    hits = tshark_fields(args, pcap, ["frame.number", "_ws.expert.message"], "tidewell.bad_frame")
    check(len(hits) == 1 and error in hits[0]["_ws.expert.message"][0],
          f"{fault}: bad frames flagged {hits}")
    # Flagged, not thrown: no Lua error, no exception in the dissector.
    hits = tshark_fields(args, pcap, ["frame.number"], "_ws.lua.error || _ws.malformed.expert || "
                         "_ws.malformed.dissector_bug")
    check(not hits, f"{fault}: Lua errors or dissector exceptions {hits}")
    check_tools_agree(args, pcap, fault, bad_frame=error)


def check_replay(args):
    """A capture of a session whose supply and status words change, replayed by
    topside-sim to the real console and captured again: the console receives
    the first capture's status reports in order, then the model's."""
    scenario = os.path.join(args.work, "replay.scenario")
    with open(scenario, "w") as f:
        f.write("0 supply 21\n2 error 0x0002\n4 supply 20\n6 overflow 9\n8 supply 19\n")
    source, _ = capture(args, "replay-source", ["--scenario", scenario],
                        lambda log, _: len(sim_reports(log)) >= 5)
    recorded = [f["summary"] for f in dissected_frames(args, source, 1700)[0][False]
                if f["type"] == 41]
    check(len(recorded) >= 5 and len(set(recorded)) >= 3,
          f"replay: the source capture's reports {recorded}")
    replayed, log = capture(args, "replay", ["--replay", source],
                            lambda log, _: "status reports have run out" in log and
                            len(sim_reports(log)) > len(recorded))
    received = [f["summary"] for f in dissected_frames(args, replayed, 1700)[0][False]
                if f["type"] == 41]
    check(received[:len(recorded)] == recorded,
          f"replay: the console received {received}, the capture holds {recorded}")
    check(len(received) > len(recorded) and received == sim_reports(log)[:len(received)],
          f"replay: after the capture's reports the model's: {received} vs {sim_reports(log)}")


RMC = b"$GPRMC,200359.000,A,2624.4288,N,08006.6681,W,0.04,177.92,130213,,,A*7E"
NMEA_TIME = 1700000000


def header(message_type, command_type, subsystem, channel, size):
    return struct.pack("<HBBHBBBB2sI", 0x1601, 11, 0, message_type, command_type, subsystem,
                       channel, 0, b"\0\0", size)


def nmea_frame():
    """The NMEA sample message as the console builds it: an inner 2002 frame in a 2110."""
    inner = header(2002, 0, 101, 3, len(RMC) + 12) + struct.pack("<II", NMEA_TIME, 0) + \
        b"\x04\0\0\0" + RMC
    return header(2110, 0, 0, 0, len(inner)) + inner


def edge_frames():
    """Frames the console never sends but a peer may: short and missing payloads,
    a type outside the catalogue, NMEA messages without a whole inner frame, and
    NMEA messages nested deeper than either tool takes apart."""
    nested = nmea_frame()
    for _ in range(6):
        nested = header(2110, 0, 0, 0, len(nested)) + nested
    return [
        header(120, 0, 21, 0, 2) + b"\x01\x00",
        header(22, 0, 0, 0, 0),
        header(41, 0, 0, 0, 10) + bytes(range(10)),
        header(999, 7, 9, 1, 3) + b"\xaa\xbb\xcc",
        header(129, 0, 20, 0, 4) + struct.pack("<i", -1),
        header(2110, 0, 0, 0, 3) + b"abc",
        header(2110, 0, 0, 0, 20) + header(2002, 0, 101, 3, 4) + b"\0\0\0\0",
        header(2002, 0, 101, 3, 12) + struct.pack("<II", 0xFFFFFFFF, 0) + b"\x04\0\0\0",
        header(2002, 0, 101, 3, 14) + bytes(12) + b"\x00\xff",
        nested,
    ]


def resync_segment():
    """One segment: a header with its marker's bytes swapped, its payload, junk,
    then a good frame, which both tools find by its marker."""
    bad = struct.pack("<HBBHBBBB2sI", 0x0116, 11, 0, 120, 0, 21, 0, 0, b"\0\0", 4) + \
        b"\1\0\0\0"
    return bad + b"\x01\x02\x03" + header(128, 0, 20, 0, 4) + struct.pack("<i", 5000)


def check_heuristic(args):
    """On a port of its own, the dissector finds the frames by their header. An
    NMEA sample message goes first, so that its inner frame is read by both tools.
    Last comes a bad header with a good frame after it in the same segment."""
    pcap = os.path.join(args.work, "heuristic.pcap")
    dump = Process("heuristic-tcpdump", ["tcpdump", "-i", "lo", "-U", "--immediate-mode",
                                         "-Z", "root", "-w", pcap, "tcp port 1800"], args.work)
    sim = None
    try:
        check(wait_for(lambda: "listening on" in dump.output(), START_WAIT_S), "heuristic: tcpdump")
        sim = Process("heuristic-sim", [args.sim, "--port", "1800"], args.work)
        check(wait_for(lambda: "listening on" in sim.output(), START_WAIT_S), "heuristic: sim")
        with socket.create_connection(("127.0.0.1", 1800), timeout=START_WAIT_S) as client:
            client.sendall(nmea_frame())
            client.sendall(b"".join(edge_frames()))
            client.sendall(header(40, 1, 0, 0, 100) + bytes(100))
            report = b""
            while len(report) < 80:
                piece = client.recv(80 - len(report))
                if not piece:
                    break
                report += piece
            # The simulator closes the connection on the bad header.
            client.sendall(resync_segment())
        check(len(report) == 80, f"heuristic: report of {len(report)} bytes")
    finally:
        if sim:
            sim.stop()
        wait_for(lambda: len(tshark_fields(args, pcap, ["frame.number"],
                                           "tcp.flags.fin == 1")) >= 2, START_WAIT_S, 0.5)
        dump.stop(signal.SIGINT)
    frames, decoded = check_tools_agree(args, pcap, "heuristic", port=1800,
                                        bad_frame="bad marker", bad_frame_to_sonar=True)
    edge_types = [struct.unpack_from("<H", f, 4)[0] for f in edge_frames()]
    check([f["type"] for f in frames[True] + frames[False]] ==
          [2110] + edge_types + [40, 128, 41], f"heuristic: frames on port 1800 {frames}")
    check(frames[True][-1:] and frames[True][-1]["summary"] ==
          "range  subsystem 20 (LF sidescan)  5000",
          f"heuristic: the frame after the bad header {frames[True][-1:]}")
    hits = tshark_fields(args, pcap, ["tidewell.summary", "_ws.expert.message"],
                         "tidewell.bad_frame")
    check(len(hits) == 1 and "bad marker (marker bytes 16 01, size 4)" in
          " ".join(hits[0].get("_ws.expert.message", [])) and
          hits[0].get("tidewell.summary") == ["range  subsystem 20 (LF sidescan)  5000"],
          f"heuristic: bad header and the frame after it in one segment {hits}")
    skipped = tshark_fields(args, pcap, ["tidewell.skipped"], "tidewell.skipped")
    decoded_skip = [r for r in decoded[True][1] if r.get("error") == "skipped"]
    check(len(skipped) == 1 and decoded_skip and
          f"{skipped[0]['tidewell.skipped'][0]} bytes" in decoded_skip[0].get("detail", ""),
          f"heuristic: skipped {skipped} by the dissector, {decoded_skip} by the decoder")
    received = re.findall(r"  rx  (.*)", sim.output())
    check(received == [f["summary"] for f in frames[True]][:-1],
          f"heuristic: the simulator's rx lines {received} differ from the dissector's")
    hits = tshark_fields(args, pcap, ["frame.number"], "_ws.lua.error || _ws.malformed.expert || "
                         "_ws.malformed.dissector_bug")
    check(not hits, f"heuristic: Lua errors or dissector exceptions {hits}")
    check(frames[True][:1] and frames[True][0]["summary"] == "nmea  " + RMC.decode() and
          f"  rx  nmea  {RMC.decode()}\n" in sim.output(), f"heuristic: NMEA line {frames[True]}")
    inner_fields = ["type", "subsystem", "channel", "size", "time", "byte8", "sentence"]
    shown = tshark_fields(args, pcap, ["tidewell.inner." + f for f in inner_fields],
                          "tidewell.type == 2110")
    shown = {f: shown[0].get("tidewell.inner." + f, [None])[0] for f in inner_fields} \
        if shown else {}
    expected = {"type": "2002", "subsystem": "101", "channel": "3", "size": str(len(RMC) + 12),
                "time": str(NMEA_TIME), "byte8": "4", "sentence": RMC.decode()}
    check(shown == expected, f"heuristic: inner frame in the dissector {shown}")
    records = decoded[True][1]
    inner = records[0].get("inner", {}) if records else {}
    seen = {"type": inner.get("type"), "subsystem": inner.get("subsystem"),
            "channel": inner.get("channel"), "size": inner.get("size"),
            "time": inner.get("payload", {}).get("time"),
            "byte8": inner.get("payload", {}).get("byte8"),
            "sentence": inner.get("payload", {}).get("sentence")}
    check({k: str(v) for k, v in seen.items()} == expected,
          f"heuristic: inner frame in the decoder {seen}")


def inside(args, list_only=False):
    if not list_only:
        bring_loopback_up()
    phases = [("resync", lambda: check_plain(args)),
              ("split-header", lambda: check_split(args, "split-header")),
              ("split-payload", lambda: check_split(args, "split-payload")),
              ("urgent", lambda: check_urgent(args)),
              ("flood", lambda: check_flood(args)),
              ("bad-marker", lambda: check_bad_frame(args, "bad-marker", "bad marker")),
              ("huge", lambda: check_bad_frame(args, "huge", "oversize")),
              ("heuristic", lambda: check_heuristic(args)),
              ("replay", lambda: check_replay(args))]
    if list_only:
        print(";".join(name for name, _ in phases))
        return 0
    for name, phase in phases:
        if args.phase and name not in args.phase:
            continue
        started = time.monotonic()
        phase()
        print(f"{name}: {time.monotonic() - started:.1f} s", flush=True)
    if failures:
        print(f"{len(failures)} checks failed; captures kept in {args.work}")
        return 1
    print("all captures read alike by the dissector and the decoder")
    return 0


def main():
    # The build asks for the phases to give each its own test.
    if sys.argv[1:] == ["--list-phases"]:
        return inside(None, list_only=True)
    parser = argparse.ArgumentParser()
    for option in ("--tidewell", "--sim", "--decode", "--lua", "--work"):
        parser.add_argument(option, required=True)
    parser.add_argument("--phase", action="append", help="run only this phase (repeatable)")
    parser.add_argument("--inside", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.inside:
        return inside(args)

    for tool in ("tshark", "tcpdump", "unshare"):
        if shutil.which(tool) is None:
            print(f"skipped: {tool} is not installed")
            return SKIP
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    isolate = ["unshare", "-n"] if os.geteuid() == 0 else ["unshare", "-rn"]
    probe = subprocess.run(isolate + ["true"], capture_output=True)
    if probe.returncode != 0:
        print(f"skipped: no network namespace: {probe.stderr.decode(errors='replace')}")
        return SKIP
    return subprocess.run(isolate + [sys.executable, os.path.abspath(__file__), "--inside"] +
                          sys.argv[1:]).returncode


if __name__ == "__main__":
    sys.exit(main())
