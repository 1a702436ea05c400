#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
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

    capture_dir = os.path.join(HERE, "corpus", "capture_reader")
    os.makedirs(capture_dir, exist_ok=True)
    seeds = {
        "pcap_ethernet": pcap(1, segments(1)),
        "pcapng_cooked": pcapng(113, segments(113)),
        "record": pcapng(252, [exported(None, b""), exported(0, VECTORS["status_request"]),
                               exported(1, VECTORS["status_report"])],
                         ["connected to 127.0.0.1:1700"]),
    }
    for name, data in seeds.items():
        with open(os.path.join(capture_dir, name), "wb") as f:
            f.write(data)


# Captures and records: pcap and pcapng of TCP segments on port 1700 (a SYN, a
# frame split in two with an urgent byte, a retransmission, segments out of
# order), and a console's record of the exported-PDU link type.
def tcp_packet(link, to_server, seq, flags, payload, urgent=0):
    ports = (40000, 1700) if to_server else (1700, 40000)
    tcp = struct.pack(">HHIIBBHHH", ports[0], ports[1], seq, 0, 5 << 4, flags, 65535, 0,
                      urgent) + payload
    ip = struct.pack(">BBHHHBBH4s4s", 0x45, 0, 20 + len(tcp), 0, 0x4000, 64, 6, 0,
                     bytes([127, 0, 0, 1]), bytes([127, 0, 0, 1])) + tcp
    if link == 1:
        return bytes(12) + b"\x08\x00" + ip
    if link == 113:
        return struct.pack(">HHH8sH", 4 if to_server else 0, 772, 6, bytes(8), 0x0800) + ip
    return ip


def segments(link):
    request = VECTORS["status_request"]
    report = VECTORS["status_report"]
    return [tcp_packet(link, True, 999, 0x02, b""),
            tcp_packet(link, False, 4999, 0x12, b""),
            tcp_packet(link, True, 1000, 0x18, request[:20]),
            tcp_packet(link, True, 1020, 0x18, request[20:]),
            tcp_packet(link, True, 1000, 0x18, request[:20]),
            tcp_packet(link, False, 5040, 0x18, report[39:]),
            tcp_packet(link, False, 5000, 0x38, b"\x55" + report[:39], urgent=1),
            tcp_packet(link, True, 1116, 0x11, b"")]


def pcap(link, packets):
    out = struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 262144, link)
    for i, data in enumerate(packets):
        out += struct.pack("<IIII", 1765843200 + i, 250 * i, len(data), len(data)) + data
    return out


def pcapng_block(kind, body):
    body += bytes(-len(body) % 4)
    return struct.pack("<II", kind, len(body) + 12) + body + struct.pack("<I", len(body) + 12)


def pcapng(link, packets, comments=()):
    out = pcapng_block(0x0A0D0D0A, struct.pack("<IHHq", 0x1A2B3C4D, 1, 0, -1))
    out += pcapng_block(1, struct.pack("<HHI", link, 0, 0))
    for i, data in enumerate(packets):
        options = b""
        if i < len(comments) and comments[i]:
            text = comments[i].encode()
            options = struct.pack("<HH", 1, len(text)) + text + bytes(-len(text) % 4) + bytes(4)
        stamp = (1765843200 + i) * 1000000
        out += pcapng_block(6, struct.pack("<IIIII", 0, stamp >> 32, stamp & 0xFFFFFFFF,
                                           len(data), len(data)) + data + bytes(-len(data) % 4) +
                            options)
    return out


def exported(direction, data):
    tags = struct.pack(">HH8s", 12, 8, b"tidewell")
    if direction is not None:
        tags += struct.pack(">HHI", 35, 4, direction)
    return tags + struct.pack(">HH", 0, 0) + data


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
