#!/usr/bin/env python3
"""Writes the seed corpora from the protocol's own test vectors."""
import os
import struct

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


if __name__ == "__main__":
    main()
