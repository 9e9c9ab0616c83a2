#!/usr/bin/env python3
"""How the main job and the soak place decoded data in what the generator
sent (tools/run/chain.py, StreamMatch): a table of decoded streams made from
a known expected stream, each with the runs, foreign bytes and verdict it
must give, fed whole and in small pieces."""
import os
import random
import sys
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__)))), "tools", "run"))
import chain  # noqa: E402


def text(n, seed):
    """Readable text whose lines recur, as bulletins' county lists do, with
    a number of its own every few lines."""
    r = random.Random(seed)
    words = ["SNOW", "RAIN", "WINDS", "NORTH", "HIGHS", "NEAR", "LOWS", "AROUND", "MPH", "TODAY"]
    out = []
    k = 0
    while sum(len(l) for l in out) < n:
        k += 1
        out.append("BULLETIN %05d\n" % k)
        out.append("SUFFOLK-NASSAU-WESTCHESTER-AND-THE-REST-OF-THE-COUNTIES-OVER-THERE-\n")
        out.append(" ".join(r.choice(words) for _ in range(12)) + ".\n")
    return "".join(out).encode()[:n]


E = text(40000, 1)
F = 884  # an OQPSK data field


def flip(data, at):
    b = bytearray(data)
    b[at] ^= 0x41
    return bytes(b)


CASES = [
    # what, decoded stream, runs [(start, length)], foreign, lead-in, equal, equal after a lead-in
    ("whole frames from the middle", E[3 * F:20 * F], [(3 * F, 17 * F)], 0, 0, True, True),
    ("from the very start", E[:5000], [(0, 5000)], 0, 0, True, True),
    ("across the recording's loop point", E[30000:] + E[:7000], [(30000, 17000)], 0, 0, True,
     True),
    ("a frame lost", E[F:5 * F] + E[6 * F:9 * F], [(F, 4 * F), (6 * F, 3 * F)], 0, 0, False,
     False),
    ("back to the start (a restart)", E[10 * F:14 * F] + E[2 * F:5 * F],
     [(10 * F, 4 * F), (2 * F, 3 * F)], 0, 0, False, False),
    ("one byte wrong", flip(E[1000:9000], 4000), [(1000, 4000), (5001, 3999)], 1, 0, False,
     False),
    ("noise before the first character", b"\x93\x11\xfe" + E[500:6000], [(500, 5500)], 3, 3,
     False, True),
    ("noise in the middle", E[500:3000] + b"\x00" * 70 + E[3000:6000],
     [(500, 2500), (3000, 3000)], 70, 0, False, False),
    ("starts inside a line that recurs", E[E.index(b"SUFFOLK", 5000) + 3:][:4000],
     [(E.index(b"SUFFOLK", 5000) + 3, 4000)], 0, 0, True, True),
    ("nothing at all", b"", [], 0, 0, False, False),
    ("too short to place", E[100:130], [], 30, 30, False, False),
]


class StreamMatchTest(unittest.TestCase):
    def check(self, pieces, case):
        what, decoded, runs, foreign, lead_in, equal, equal_lead_in = case
        m = chain.StreamMatch(E)
        for p in pieces:
            m.feed(p)
        m.finish()
        self.assertEqual([tuple(r) for r in m.runs], runs, what)
        self.assertEqual(m.foreign, foreign, what)
        self.assertEqual(m.lead_in, lead_in, what)
        self.assertEqual(m.total, len(decoded), what)
        self.assertEqual(m.matched + m.foreign, len(decoded), what)
        self.assertEqual(m.equal(), equal, what)
        self.assertEqual(m.equal(lead_in=True), equal_lead_in, what)

    def test_whole(self):
        for case in CASES:
            self.check([case[1]], case)

    def test_in_pieces(self):
        r = random.Random(7)
        for case in CASES:
            d = case[1]
            pieces, at = [], 0
            while at < len(d):
                n = r.randint(1, 300)
                pieces.append(d[at:at + n])
                at += n
            self.check(pieces, case)

    def test_lost_frames_are_counted_forward_only(self):
        m = chain.StreamMatch(E)
        m.feed(E[F:5 * F] + E[7 * F:9 * F] + E[2 * F:3 * F])
        m.finish()
        self.assertEqual(m.skipped(), 2 * F, "two frames lost; the jump back loses nothing")


    def test_intact_lines(self):
        # Lines of E end at these offsets; a decoded stream counts only the
        # lines it holds whole, between two of its own line ends.
        first = E.index(b"\n") + 1
        second = E.index(b"\n", first) + 1
        third = E.index(b"\n", second) + 1
        cases = [
            ("no line end", E[first:second - 1], (0, 0)),
            ("one whole line between two ends", E[first - 1:second], (1, 1)),
            ("the partial lines at both ends do not count", E[first + 3:third + 5], (1, 1)),
            ("a wrong byte spoils its line only",
             E[first - 1:second - 4] + b"#" + E[second - 3:third], (1, 2)),
            ("noise lines count against", E[first - 1:second] + b"\x00\x91\n", (1, 2)),
        ]
        for what, decoded, wanted in cases:
            m = chain.StreamMatch(E)
            for at in range(0, len(decoded), 37):
                m.feed(decoded[at:at + 37])
            m.finish()
            self.assertEqual(m.intact_lines(), wanted, what)


if __name__ == "__main__":
    unittest.main()
