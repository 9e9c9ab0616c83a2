#!/usr/bin/env python3
"""Writes the seed corpus of every fuzz target into fuzz/corpus/TARGET/.

Run by hand after changing how a target reads its input; the files it
writes are kept in the repository, so the build and CI never need Python.

The targets that read their input through libFuzzer's FuzzedDataProvider
take integers from the end of the input and byte runs from its front;
Seed below writes inputs in that layout, in the order the target reads.
"""
import os
import random
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
MARKER = bytes([0x1A, 0xCF, 0xFC, 0x1D])


class Seed:
    """An input as FuzzedDataProvider will read it."""

    def __init__(self):
        self.front = bytearray()
        self.back = bytearray()  # in the order read, from the end inward

    def range(self, lo, hi, value):
        assert lo <= value <= hi, (lo, hi, value)
        span = hi - lo
        nbytes = 0
        while span >> (8 * nbytes):
            nbytes += 1
        offset = value - lo
        self.back += offset.to_bytes(nbytes, "big") if nbytes else b""
        return self

    def int(self, bits, value):
        self.back += value.to_bytes(bits // 8, "big")
        return self

    def bool(self, value):
        return self.int(8, 1 if value else 0)

    def bytes(self, data):
        self.front += data
        return self

    def data(self):
        return bytes(self.front) + bytes(reversed(self.back))


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def header(msg_type, body_length, sequence=0, device=0):
    return struct.pack("<H3sBHI", msg_type, b"\0\0\0", device, sequence, body_length)


# ---------------------------------------------------------------- protocol

def datasource_protocol():
    def configure(enable, period, name, declared=None):
        n = len(name) if declared is None else declared
        return struct.pack("<hhHH", enable, period, n, 0) + name

    def status(name, declared=None):
        n = len(name) if declared is None else declared
        return struct.pack("<h", n) + name

    write("datasource_protocol", "configure-io", configure(1, 1000, b"IO"))
    write("datasource_protocol", "configure-service", configure(1, 500, b"SERVICE\0"))
    write("datasource_protocol", "configure-off", configure(0, 0, b""))
    write("datasource_protocol", "configure-long-name", configure(1, 250, b"SER", 40))
    write("datasource_protocol", "status-io", status(b"IO"))
    write("datasource_protocol", "status-negative", status(b"SERVICE", -3))
    write("datasource_protocol", "header-data", header(2, 4096, 7, 1))


def datasource_client():
    def ok(code):
        return header(code, 0)

    def data(n, seed):
        rng = random.Random(seed)
        return header(2, n) + bytes(rng.randrange(256) for _ in range(n))

    opening = ok(5) + ok(13) + ok(1) + ok(2)
    write("datasource_client", "two-buffers", opening + data(32, 1) + data(200, 2))
    write("datasource_client", "rate-refused",
          header(5, 2) + b"\0\0" + ok(13) + ok(1) + ok(2) + data(64, 3))
    write("datasource_client", "open-refused", ok(5) + ok(13) + header(1, 2) + b"\0\0")
    write("datasource_client", "status-between",
          opening + data(16, 4) + header(1, 9) + b"\x07\0STANDBY" + data(16, 5))
    write("datasource_client", "reply-too-long", header(5, 0xA00001) + opening + data(8, 6))


def datasource_requests():
    def req(code, body=b""):
        return header(code, len(body)) + body

    # The first byte: from 0xF0 on, the client waits 2 ms a step before it
    # closes.
    def write_lingering(name, linger_ms, data):
        write("datasource_requests", name, bytes([0xF0 + linger_ms // 2 if linger_ms else 0]) + data)

    rate = req(5, struct.pack("<I", 48000))
    channels = req(13, struct.pack("<H", 2))
    status = req(12, struct.pack("<h", 7) + b"SERVICE")
    write_lingering("session", 0,
                    rate + channels + req(1) + req(2) + status + req(3) + req(10))
    write_lingering("recording", 24, rate + channels + req(1) + req(2))
    # CLOSEDATASOURCE while recording, as a demodulator stops: refused, and
    # the device reset.
    write_lingering("close-while-recording", 10,
                    rate + channels + req(1) + req(2) + req(10) + status)
    write_lingering("periodic-status", 6,
                    req(11, struct.pack("<hhHH", 1, 250, 2, 0) + b"IO") + req(1) + req(2)
                    + req(12, b"\0\0") + req(11, struct.pack("<hhHH", 0, 0, 0, 0)))
    write_lingering("refused-settings", 0,
                    req(5, struct.pack("<I", 11025)) + req(13, struct.pack("<H", 7)) + req(1)
                    + req(2) + req(5, b"\x80") + req(13))
    write_lingering("oversized-and-unlisted", 0,
                    req(5, bytes(600)) + req(4, bytes(700)) + req(12, struct.pack("<h", -1))
                    + req(1) + header(12, 40) + b"IO")


# ---------------------------------------------------------------- frames

def ccsds_like_frames(count, length, seed):
    rng = random.Random(seed)
    out = bytearray()
    for _ in range(count):
        out += MARKER + bytes(rng.randrange(256) for _ in range(length - 4))
    return bytes(out)


def splits(seed, total, cuts):
    """Block lengths for a target that cuts `total` bytes where told: each
    cut is read in the range 0 .. what is left."""
    left = total
    for n in cuts:
        n = min(n, left)
        seed.range(0, left, n)
        left -= n
        if left == 0:
            break
    return seed


def frame_sync():
    def clean(length, count, noise, delay, inverted, st, ct, cf, fw, prng, cuts):
        s = Seed().bool(True)
        s.range(9, 1100, length).range(1, 8, count).range(0, 3000, noise)
        s.range(0, 7, delay).bool(inverted).range(0, 2, st).range(0, 2, ct)
        s.range(1, 3, cf).int(8, fw).int(64, prng)
        total = noise + count * length + (1 if delay else 0)
        return splits(s, total, cuts).data()

    write("frame_sync", "clean-one-block", clean(1024, 3, 100, 3, False, 0, 2, 1, 4, 11, []))
    write("frame_sync", "clean-inverted-cut",
          clean(1024, 4, 700, 5, True, 2, 2, 2, 0, 12, [700, 1, 1500, 9]))
    write("frame_sync", "clean-short-frames", clean(9, 8, 3, 7, False, 1, 0, 1, 1, 13, [5] * 20))

    def random_stream(ccsds, length, st, ct, cf, fw, ops):
        s = Seed().bool(False).bool(ccsds)
        if not ccsds:
            s.int(32, 0x1ACFFC1D)
        s.range(0, 1100, length)
        for v in (st, ct, cf, fw):
            s.int(8, v)
        for op in ops:
            if op == "reset":
                s.range(0, 7, 0)
            elif op[0] == "state":
                s.range(0, 7, 1).int(32, op[1]).int(8, op[2])
            else:
                s.range(0, 7, 3).range(0, 4096, len(op)).bytes(op)
        return s.data()

    stream = ccsds_like_frames(3, 1024, 21)
    write("frame_sync", "locked-then-reset",
          random_stream(True, 1024, 0, 6, 0, 4,
                        [stream[:1500], stream[1500:2600], "reset", stream[2600:]]))
    write("frame_sync", "stray-state",
          random_stream(False, 1024, 3, 3, 1, 2, [stream[:900], ("state", 4, 9), stream[900:]]))


def reed_solomon():
    def coded(prng, errors):
        s = Seed().bool(False).int(64, prng)
        for positions in errors:
            s.range(0, 20, len(positions))
            for j, v in positions:
                s.range(0, 254, j).range(1, 255, v)
        return s.data()

    write("reed_solomon", "clean", coded(1, [[], [], [], []]))
    rng = random.Random(2)
    def errs(n):
        return [(j, rng.randrange(1, 256)) for j in rng.sample(range(255), n)]
    write("reed_solomon", "at-the-limit", coded(2, [errs(16), errs(1), errs(17), errs(8)]))
    write("reed_solomon", "check-symbols", coded(3, [[(254, 1), (223, 0x80)], [], [(0, 255)], []]))
    rng = random.Random(4)
    write("reed_solomon", "raw", Seed().bool(True).bytes(
        MARKER + bytes(rng.randrange(256) for _ in range(1020))).data())


# ---------------------------------------------------------------- Viterbi

def conv_encode_soft(data):
    """NRZ-M then the K = 7 code (generators 155 and 117 octal, newest bit
    in bit 0), clean soft symbols."""
    bits = [(b >> (7 - i)) & 1 for b in data for i in range(8)]
    level, reg, out = 1, 0, bytearray()
    for b in bits:
        level ^= b
        reg = ((reg << 1) | level) & 0x7F
        for g in (0o155, 0o117):
            out.append(255 if bin(reg & g).count("1") & 1 else 0)
    return bytes(out)


def viterbi_channel():
    text = b"ZCZC WWUS41 KOKX 181930\r\nSPECIAL WEATHER STATEMENT\r\nNNNN\r\n"

    def clean(turned, sent, cuts):
        s = Seed().bool(True).bool(turned).range(0, 1500, len(sent)).bytes(sent)
        return splits(s, 16 * len(sent), cuts).data()

    write("viterbi_channel", "clean-one-packet", clean(False, text, []))
    write("viterbi_channel", "clean-turned-cut", clean(True, text * 3, [111, 1, 97, 500, 3, 2000]))

    def packets(ops):
        s = Seed().bool(False)
        for op in ops:
            if op == "slip":
                s.range(0, 9, 0)
            elif op == "reset":
                s.range(0, 9, 1)
            elif op == "null":
                s.range(0, 9, 2).int(16, 500)
            else:
                s.range(0, 9, 4).range(0, 2048, len(op)).bytes(op)
        return s.data()

    soft = conv_encode_soft(text * 2)
    rng = random.Random(5)
    noisy = bytes(max(0, min(255, v + rng.randrange(-100, 101))) for v in soft)
    write("viterbi_channel", "slips-and-resets",
          packets([soft[:300], "slip", soft[300:301], soft[301:900], "reset", "slip", "slip",
                   soft[900:]]))
    write("viterbi_channel", "noisy", packets([noisy[:1024], noisy[1024:]]))
    write("viterbi_channel", "held-back", packets([soft[:111], "null", b"", soft[111:113],
                                                   soft[113:400]]))


# ---------------------------------------------------------------- FSK

def fsk_soft(data, stop_bits, idle):
    bits = [1] * idle
    for b in data:
        bits += [0] + [(b >> i) & 1 for i in range(8)] + [1] * stop_bits
    line, out = [], bytearray()
    for d in bits:
        b3 = line[-3] if len(line) >= 3 else 0
        b20 = line[-20] if len(line) >= 20 else 0
        line.append(1 ^ d ^ b3 ^ b20)
        out.append(0 if line[-1] else 255)
    return bytes(out)


def fsk_deframer():
    text = b"ZCZC FPUS51 KOKX 181930\r\nZONE FORECAST PRODUCT\r\n"

    def clean(stop_bits, idle, sent, cuts):
        s = Seed().bool(True).range(1, 2, stop_bits).range(0, 64, idle)
        s.range(0, 600, len(sent)).bytes(sent)
        return splits(s, idle + len(sent) * (9 + stop_bits), cuts).data()

    write("fsk_deframer", "clean-one-block", clean(1, 40, text, []))
    write("fsk_deframer", "clean-two-stop-cut", clean(2, 3, text, [9, 10, 1, 1, 64, 7, 300]))

    soft = fsk_soft(text, 1, 30)
    s = Seed().bool(False).int(32, 1)
    for piece in (soft[:100], soft[100:101], soft[101:]):
        s.range(0, 7, 3).range(0, 2048, len(piece)).bytes(piece)
    s.range(0, 7, 0).range(0, 3, 0)
    bits = bytes([0, 1, 1, 0, 0, 0, 0, 1, 0, 1, 2, 255, 0])
    s.range(0, 7, 1).range(0, 512, len(bits)).bytes(bits)
    write("fsk_deframer", "random-mixed", s.data())


# ---------------------------------------------------------------- files

def registry():
    base = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarvel Systems\\EMWIN\\1.1.002"
    write("registry", "store", (
        "REGEDIT4\n\n"
        + base + "\\Bit Processor]\n"
        '"Format"=dword:00000001\n'
        '"Server Host IP"="0.0.0.0"\n'
        '"TCP Port"=dword:00004650\n\n'
        + base + "\\Data Source]\n"
        '"DeviceNumber"=dword:00000000\n'
        '"ResamplerCutoff"=hex:00,00,00,00,00,00,d0,3f\n'
        '@="default value"\n').encode())
    write("registry", "forms", (
        "Windows Registry Editor Version 5.00\r\n\r\n"
        "; a comment\r\n"
        "[HKEY_LOCAL_MACHINE\\A\\B]\r\n"
        '"Quoted \\"name\\""="back\\\\slash"\r\n'
        '"Other"=hex(7):41,00,42,00,\\\r\n'
        "  00,00\r\n"
        '"Size"=hex(4):01,02\r\n'
        '"Empty"=hex:\r\n'
        "[hkey_local_machine\\a]\r\n"
        '"case"=dword:ffffffff\r\n').encode())
    write("registry", "bad-line", b"REGEDIT4\n[HKEY_LOCAL_MACHINE\\X]\n\"v\"=dword:123456789\n")


def wav(channels, rate, samples, extra=(), data_size=None):
    frames = bytearray()
    for v in samples:
        frames += struct.pack("<h", v)
    fmt = struct.pack("<HHIIHH", 1, channels, rate, rate * channels * 2, channels * 2, 16)
    chunks = b"fmt " + struct.pack("<I", len(fmt)) + fmt
    for cid, body in extra:
        chunks += cid + struct.pack("<I", len(body)) + body + (b"\0" if len(body) & 1 else b"")
    size = len(frames) if data_size is None else data_size
    chunks += b"data" + struct.pack("<I", size) + bytes(frames)
    return b"RIFF" + struct.pack("<I", 4 + len(chunks)) + b"WAVE" + chunks


def wavein_file():
    tone = [4000 * ((i % 16) - 8) for i in range(64)]
    write("wavein_file", "mono-48k", wav(1, 48000, tone))
    write("wavein_file", "stereo-list-chunk", wav(2, 44100, tone, [(b"LIST", b"INFOodd")]))
    write("wavein_file", "data-cut-short", wav(1, 8000, tone[:10], data_size=1000))
    # One frame at 2 GHz: far more reads per tick than a tick can do.
    write("wavein_file", "rate-beyond-reading", wav(1, 2000000000, tone[:1]))


def main():
    for make in (datasource_protocol, datasource_client, datasource_requests, frame_sync,
                 reed_solomon, viterbi_channel, fsk_deframer, registry, wavein_file):
        make()
    return 0


if __name__ == "__main__":
    sys.exit(main())
