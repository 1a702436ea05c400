#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Writes the seed corpora from the protocol's own test vectors.

The capture reader's seeds are written by build/bin/capture_seeds (or the tool
CAPTURE_SEEDS names), built from the tests' capture writer.
"""
import os
import struct
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def frame(mtype, ctype, subsystem, channel, payload=b""):
    return struct.pack("<HBBHBBBB2sI", 0x1601, 11, 0, mtype, ctype, subsystem, channel, 0,
                       b"\0\0", len(payload)) + payload


VECTORS = {
    "sonar_on_21": frame(120, 0, 21, 0, struct.pack("<i", 1)),
    "power_7_lf_ch1": frame(121, 0, 20, 1, struct.pack("<i", 700)),
    "reset_topside": frame(21, 0, 255, 0),
    "coupling_hf": frame(129, 0, 21, 0, struct.pack("<iii", 20, 1, 0)),
    "status_report": frame(41, 0, 0, 0, struct.pack("<ii24xI8xiii", 0, 0, 12345678, 12, -5, 24)),
    "status_request": frame(40, 1, 0, 0, bytes(100)),
    "zero_then_max": frame(21, 0, 0, 0) + frame(1, 0, 0, 0, bytes(64)),
    "oversize": struct.pack("<HBBHBBBB2sI", 0x1601, 11, 0, 1, 0, 0, 0, 0, b"\0\0", 65),
    "huge": struct.pack("<HBBHBBBB2sI", 0x1601, 11, 0, 1, 0, 0, 0, 0, b"\0\0", 0xFFFFFFFF),
    "bad_marker": b"\x16\x01" + frame(21, 0, 255, 0)[2:],
}


def main():
    stream_dir = os.path.join(HERE, "corpus", "frame_stream")
    hex_dir = os.path.join(HERE, "corpus", "message_hex")
    os.makedirs(stream_dir, exist_ok=True)
    os.makedirs(hex_dir, exist_ok=True)
    for name, data in VECTORS.items():
        # Whole, one byte at a time, and split at the header boundary.
        for cuts, tag in ((b"", "whole"), (b"\0", "bytewise"), (bytes([15, 255]), "split")):
            with open(os.path.join(stream_dir, f"{name}_{tag}"), "wb") as f:
                f.write(bytes([len(cuts)]) + cuts + data)
        # Any bytes are a valid input there; a real frame is a useful start.
        with open(os.path.join(hex_dir, name), "wb") as f:
            f.write(data)

    # The decoder: a piece size, then frames back to back; and the same frames
    # as the hex lines of the Message Output box.
    decode_dir = os.path.join(HERE, "corpus", "decode")
    os.makedirs(decode_dir, exist_ok=True)
    nmea = b"$GPRMC,200359.000,A,2624.4288,N,08006.6681,W,0.04,177.92,130213,,,A*7E"
    inner = frame(2002, 0, 101, 3, struct.pack("<II4x", 1700000000, 0)[:8] + b"\x04\0\0\0" + nmea)
    stream = VECTORS["sonar_on_21"] + frame(2110, 0, 0, 0, inner) + VECTORS["status_report"]
    with open(os.path.join(decode_dir, "raw_stream"), "wb") as f:
        f.write(b"\x06" + stream)
    with open(os.path.join(decode_dir, "raw_bad_then_good"), "wb") as f:
        f.write(b"\x00" + VECTORS["bad_marker"] + b"\xaa" + VECTORS["coupling_hf"])
    lines = []
    for data in (VECTORS["sonar_on_21"], VECTORS["reset_topside"], frame(2110, 0, 0, 0, inner)):
        head = data[:16]
        marker, version, r1, mtype, ctype, sub, chan, r2, r3, size = struct.unpack(
            "<HBBHBBBB2sI", head)
        lines.append(f"{marker:04x}-{version:02x}-{r1:02x}-{mtype:04x}-{ctype:02x}-{sub:02x}-"
                     f"{chan:02x}-{r2:02x}-{r3.hex()}-{size:08x} | {data[16:].hex()}\r\n")
    with open(os.path.join(decode_dir, "hex_lines"), "wb") as f:
        f.write(b"\x00" + "".join(lines).encode())

    write_capture_seeds()


# Captures and records come from the tests' own capture writer (a small tool
# built with the tests), so that there is one pcap and pcapng writer.
def write_capture_seeds():
    tool = os.environ.get("CAPTURE_SEEDS",
                          os.path.join(HERE, "..", "build", "bin", "capture_seeds"))
    if not os.access(tool, os.X_OK):
        sys.stderr.write(f"make_corpus.py: {tool} not built (cmake --build build --target "
                         "capture_seeds); the capture seeds are left as they are\n")
        return
    capture_dir = os.path.join(HERE, "corpus", "capture_reader")
    os.makedirs(capture_dir, exist_ok=True)
    subprocess.run([tool, capture_dir], check=True)


# Command sequences for the simulator's model; reserved2 (byte 9) moves its clock.
def timed(data, seconds):
    return data[:9] + bytes([seconds]) + data[10:]


SIM_MODEL = {
    "resync": b"".join([frame(21, 0, s, 0) for s in (21, 20, 0, 255)] +
                       [frame(420, 0, 0, 0, struct.pack("<i", 0)),
                        frame(22, 0, 0, 0, struct.pack("<II", 1700000000, 0))] +
                       [frame(t, 0, s, 0, struct.pack("<i", v)) for s in (21, 20, 0)
                        for t, v in ((120, 1), (128, 100000), (121, 1000), (125, 0))] +
                       [frame(133, 0, 21, 0, struct.pack("<i", 2))]),
    "all_on_recording": b"".join([frame(128, 0, s, 0, struct.pack("<i", 20000)) for s in (21, 20, 0)] +
                                 [frame(120, 0, s, 0, struct.pack("<i", 1)) for s in (21, 20, 0)] +
                                 [frame(420, 0, 0, 0, struct.pack("<i", 1)),
                                  timed(frame(40, 1, 0, 0, bytes(100)), 200)]),
    "coupled": b"".join([frame(129, 0, 21, 0, struct.pack("<iii", 20, 1, 0)),
                         frame(125, 0, 21, 0, struct.pack("<i", 2)),
                         frame(120, 0, 21, 0, struct.pack("<i", 1)),
                         timed(frame(120, 0, 20, 0, struct.pack("<i", 1)), 30)]),
    "refused": b"".join([frame(128, 0, 21, 0, struct.pack("<i", 0)),
                         frame(121, 0, 20, 1, struct.pack("<i", 1100)),
                         frame(120, 0, 7, 0, struct.pack("<i", 1)),
                         timed(frame(21, 0, 21, 0), 5)]),
}


def write_sim_model():
    sim_dir = os.path.join(HERE, "corpus", "sim_model")
    os.makedirs(sim_dir, exist_ok=True)
    for name, data in SIM_MODEL.items():
        with open(os.path.join(sim_dir, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    write_sim_model()
    main()
