#!/usr/bin/env python3
"""The soak: the whole chain for a long time under rough treatment.

fennick and wendrake run in the foreground on a generated recording, as in
the main job; every --restart-every seconds the data source is ended (a
SIGKILL and a clean Ctrl+C stop by turns) and started again, while storm
clients connect to wendrake's two TCP servers (decoded data and raw
symbols) and drop their connections every way a client can (reset at once,
after reading, after sending, an orderly close, idling unread). One client
reads the decoded data throughout. Checked:

  - between two restarts the decoded data is one contiguous run of what the
    generator sent, and no byte that was not sent ever comes out;
  - the data comes back after every restart;
  - nothing crashed: wendrake runs throughout, fennick until it is ended,
    every clean stop exits 0, the logs hold no sanitizer report;
  - memory, open files and threads stay flat: wendrake's resident size
    after the first few minutes, and every fennick's just before it ends.

scripts/soak builds and runs this (not part of CI); `soak.py --help` lists
the options. Exit status 0 when every check passed.
"""
import argparse
import os
import random
import shutil
import signal
import socket
import struct
import sys
import threading
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import chain  # noqa: E402

SANITIZER_MARKS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:",
                   "WARNING: ThreadSanitizer")


def proc_counts(pid):
    """(resident KiB, open descriptors, threads) of a process, or None."""
    try:
        rss = threads = None
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    rss = int(line.split()[1])
                elif line.startswith("Threads:"):
                    threads = int(line.split()[1])
        fds = len(os.listdir("/proc/%d/fd" % pid))
        return rss, fds, threads
    except OSError:
        return None


class Storm:
    """Clients that connect to a TCP server and go away again, each in one
    of the ways below, on threads of their own."""

    WAYS = ("reset at once", "reset after reading", "reset after sending", "orderly close",
            "idle unread, then reset")

    def __init__(self, name, port, threads, seed):
        self.name = name
        self.port = port
        self.count = threads
        self.random = random.Random(seed)
        self.stop = threading.Event()
        self.lock = threading.Lock()
        self.connects = 0
        self.refused = 0
        self.received = 0
        self.ways = {w: 0 for w in self.WAYS}
        self.threads = []

    def start(self):
        for i in range(self.count):
            t = threading.Thread(target=self._loop, args=(random.Random(self.random.random()),),
                                 name="%s storm %d" % (self.name, i), daemon=True)
            t.start()
            self.threads.append(t)

    def finish(self):
        self.stop.set()
        for t in self.threads:
            t.join(10)

    def _loop(self, r):
        while not self.stop.is_set():
            way = r.choice(self.WAYS)
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            s.settimeout(2.0)
            try:
                s.connect(("127.0.0.1", self.port))
            except OSError:
                s.close()
                with self.lock:
                    self.refused += 1
                self.stop.wait(0.1)
                continue
            got = 0
            try:
                if way == "reset after reading":
                    got = len(s.recv(r.randint(1, 65536)))
                elif way == "reset after sending":
                    s.sendall(bytes(r.getrandbits(8) for _ in range(r.randint(1, 2000))))
                elif way == "idle unread, then reset":
                    self.stop.wait(r.uniform(0.2, 1.5))
                elif way == "orderly close":
                    self.stop.wait(r.uniform(0.0, 0.2))
            except OSError:
                pass
            if way != "orderly close":
                s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            s.close()
            with self.lock:
                self.connects += 1
                self.received += got
                self.ways[way] += 1
            self.stop.wait(r.uniform(0.0, 0.05))


def parse_args(argv):
    p = argparse.ArgumentParser(prog="scripts/soak", description=__doc__.split("\n\n")[0])
    p.add_argument("--minutes", type=float, default=30.0, help="how long (30)")
    p.add_argument("--format", choices=sorted(chain.FORMATS), default="oqpsk")
    p.add_argument("--restart-every", type=float, default=60.0, metavar="SECONDS",
                   help="end and restart the data source this often (60)")
    p.add_argument("--storm", type=int, default=3, metavar="N",
                   help="storm clients on each of the two TCP servers (3; at most 3 on the "
                        "decoded data, which takes 5 clients in all)")
    p.add_argument("--warm-up", type=float, default=180.0, metavar="SECONDS",
                   help="memory is judged from this time on (180)")
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--build", default=os.path.join(chain.SOURCE, "build"))
    p.add_argument("--folder", default=None, help="the soak's own folder (BUILD/run/soak)")
    a = p.parse_args(argv)
    if not 0 < a.storm <= 3:
        p.error("--storm must be 1 to 3")
    if not a.restart_every >= 20:
        p.error("--restart-every must be at least 20 s")
    return a


class Soak:
    def __init__(self, a):
        self.a = a
        self.build = chain.Build(a.build)
        self.folder = os.path.abspath(a.folder or os.path.join(self.build.folder, "run", "soak"))
        self.failures = []
        self.stop_asked = False
        self.samples = []      # (t, wendrake counts, fennick counts)
        self.fennick_last = []  # counts of each fennick just before it ended
        self.restarts = []     # dicts: t, how, exit status, clean, back after
        self.intervals = []    # per fennick life: runs, foreign bytes, bytes
        self.services = []
        self.quiet = None
        self.unplanned = {"wendrake": 0, "fennick": 0}  # ends nobody asked for

    def kill_all(self):
        for svc in self.services:
            if svc.running():
                svc.kill()

    def say(self, text):
        print("[%6.0f s] %s" % (time.monotonic() - self.t0, text), flush=True)

    def run(self):
        a = self.a
        self.t0 = time.monotonic()
        self.build.check(need_siggen=True)
        if os.path.isdir(self.folder):
            shutil.rmtree(self.folder)
        os.makedirs(self.folder)
        seconds = int(a.restart_every + 40)
        rec, _ = chain.make_recording(self.build, a.format, seconds, None, a.seed,
                                      os.path.join(self.build.folder, "run", "recordings"))
        ports = chain.free_ports()
        registry = os.path.join(self.folder, "registry.reg")
        chain.write_store(a.format, ports, registry, raw_output=True)
        status_sock = chain.status_socket(ports["status"])
        env = chain.service_env(registry, "file:" + rec.wav, ports["status"])
        fennick = chain.Service("fennick", self.build.fennick, self.folder, env)
        wendrake = chain.Service("wendrake", self.build.wendrake, self.folder, env)
        self.services = [fennick, wendrake]
        self.say("soak of %g min, %s, data source ended every %g s; folder %s" % (
            a.minutes, a.format, a.restart_every, self.folder))

        fennick.start()
        if not fennick.wait_for_log("Server awaiting connection on port", 15):
            raise chain.ChainError("fennick did not start:\n" + fennick.log_tail())
        wendrake.start()
        data = chain.DataClient(ports["data"])
        match = chain.StreamMatch(rec.expected)
        storms = [Storm("data", ports["data"], a.storm, a.seed),
                  Storm("raw", ports["raw"], a.storm, a.seed + 1)]
        for s in storms:
            s.start()

        end = self.t0 + a.minutes * 60
        next_restart = time.monotonic() + a.restart_every
        next_sample = time.monotonic()
        next_report = time.monotonic() + 60
        life = {"runs": 0, "foreign": 0, "bytes": 0}
        kill = True
        waiting_since = None
        last_status = None
        statuses = 0
        try:
            while time.monotonic() < end and not self.stop_asked:
                data.connect()
                for s in chain.readable([status_sock, data.sock], 0.2):
                    if s is status_sock:
                        while True:
                            try:
                                d = status_sock.recv(2048)
                            except BlockingIOError:
                                break
                            try:
                                last_status = chain.Status(d)
                                statuses += 1
                            except ValueError as e:
                                self.failures.append("a status datagram that does not read: %s" % e)
                    elif s is data.sock:
                        got = data.read()
                        if got:
                            runs, foreign = len(match.runs), match.foreign
                            match.feed(got)
                            life["runs"] += len(match.runs) - runs
                            life["foreign"] += match.foreign - foreign
                            life["bytes"] += len(got)
                            if waiting_since is not None:
                                self.restarts[-1]["back"] = time.monotonic() - waiting_since
                                waiting_since = None
                now = time.monotonic()
                if not wendrake.running():
                    self.unplanned["wendrake"] += 1
                    self.failures.append("wendrake ended by itself (status %s) at %.0f s" % (
                        wendrake.proc.returncode, now - self.t0))
                    break
                if not fennick.running():
                    self.unplanned["fennick"] += 1
                    self.failures.append("fennick ended by itself (status %s) at %.0f s" % (
                        fennick.proc.returncode, now - self.t0))
                    fennick.start()
                if now >= next_sample:
                    next_sample = now + 5
                    self.samples.append((now - self.t0, proc_counts(wendrake.pid),
                                         proc_counts(fennick.pid)))
                if now >= next_restart:
                    next_restart = now + a.restart_every
                    self.intervals.append(dict(life))
                    life = {"runs": 0, "foreign": 0, "bytes": 0}
                    self.fennick_last.append(proc_counts(fennick.pid))
                    how = "SIGKILL" if kill else "Ctrl+C"
                    began = time.monotonic()
                    if kill:
                        status, clean = fennick.kill(), True
                    else:
                        status, clean = fennick.stop(15)
                        if not clean or status != 0:
                            self.failures.append("fennick's clean stop at %.0f s: status %s%s" % (
                                now - self.t0, status, "" if clean else ", killed"))
                    took = time.monotonic() - began
                    fennick.start()
                    if not fennick.wait_for_log("Server awaiting connection on port", 15):
                        self.failures.append("fennick did not listen again at %.0f s" % (
                            now - self.t0))
                    self.restarts.append({"t": now - self.t0, "how": how, "status": status,
                                          "took": took, "back": None})
                    waiting_since = time.monotonic()
                    kill = not kill
                if now >= next_report:
                    next_report = now + 60
                    w = self.samples[-1][1] if self.samples else None
                    self.say("%s bytes decoded, %d runs, %d foreign; wendrake %s KiB, %s fds; "
                             "storm %d connections; restarts %d" % (
                                 format(match.total, ","), len(match.runs), match.foreign,
                                 w[0] if w else "?", w[1] if w else "?",
                                 sum(s.connects for s in storms), len(self.restarts)))
        finally:
            for s in storms:
                s.finish()
        self.intervals.append(dict(life))
        # With the storm over, what wendrake holds is its own again.
        time.sleep(3)
        self.quiet = proc_counts(wendrake.pid)
        self.fennick_last.append(proc_counts(fennick.pid))
        data.close()
        w_status, w_clean = wendrake.stop(30)
        f_status, f_clean = fennick.stop(15)
        match.finish()
        self.check(match, storms, wendrake, fennick, (w_status, w_clean), (f_status, f_clean),
                   last_status, statuses)
        return 0 if not self.failures else 1

    # ---------------------------------------------------------------- verdict

    def check(self, match, storms, wendrake, fennick, w_stop, f_stop, last_status, statuses):
        a = self.a
        out = []
        elapsed = time.monotonic() - self.t0
        out.append("Soak summary (%s, %.1f min)" % (a.format, elapsed / 60))
        out.append("  decoded: %s bytes, %d runs of the sent stream, %s bytes found nowhere "
                   "in it" % (format(match.total, ","), len(match.runs), format(match.foreign, ",")))
        if match.foreign:
            self.failures.append("%d decoded bytes were never sent" % match.foreign)
        for i, life in enumerate(self.intervals):
            # Each life of the data source: the run it started (the first
            # life's too) and nothing else.
            if life["runs"] > 1 or life["foreign"]:
                self.failures.append("data source life %d: %d runs, %d foreign bytes" % (
                    i + 1, life["runs"], life["foreign"]))
            if life["bytes"] == 0:
                self.failures.append("data source life %d: nothing decoded" % (i + 1))
        lives = ", ".join("%d" % l["runs"] for l in self.intervals)
        out.append("  runs in each data source life: %s" % lives)
        backs = [r["back"] for r in self.restarts if r["back"] is not None]
        out.append("  restarts: %d (%d SIGKILL, %d Ctrl+C), data back after %s s" % (
            len(self.restarts), sum(r["how"] == "SIGKILL" for r in self.restarts),
            sum(r["how"] == "Ctrl+C" for r in self.restarts),
            "%.1f to %.1f" % (min(backs), max(backs)) if backs else "-"))
        for r in self.restarts[:-1]:
            if r["back"] is None:
                self.failures.append("no data after the restart at %.0f s" % r["t"])
        stops = [r["took"] for r in self.restarts if r["how"] == "Ctrl+C"]
        if stops:
            out.append("  fennick clean stops took %.2f to %.2f s" % (min(stops), max(stops)))
        for s in storms:
            out.append("  storm on %s server: %d connections (%s), %d refused" % (
                s.name, s.connects, ", ".join("%s %d" % (w, n) for w, n in s.ways.items()),
                s.refused))
        out.append("  status datagrams: %d; last %s" % (
            statuses, last_status.text if last_status else "none"))
        if statuses == 0:
            self.failures.append("no status datagram")

        # Memory, descriptors, threads.
        first = next((w for _, w, _ in self.samples if w), None)
        if first:
            out.append("  wendrake at the start: RSS %d KiB, fds %d, threads %d" % first)
        judged = [w for t, w, _ in self.samples if t >= a.warm_up and w]
        if len(judged) >= 2:
            first, last = judged[0], judged[-1]
            rss = [w[0] for w in judged]
            out.append("  wendrake after %g s: RSS %d -> %d KiB (min %d, max %d), fds %d -> %d, "
                       "threads %d -> %d" % (a.warm_up, first[0], last[0], min(rss), max(rss),
                                             first[1], last[1], first[2], last[2]))
            grown = last[0] - first[0]
            if grown > max(4096, first[0] // 20):
                self.failures.append("wendrake's RSS grew %d KiB" % grown)
            # Storm connections come and go between samples: the fewest
            # descriptors and threads seen while it ran are the baseline for
            # what wendrake holds once it is over.
            quiet = self.quiet or last
            out.append("  wendrake once the storm was over: RSS %d KiB, fds %d (fewest during "
                       "the storm %d), threads %d" % (quiet[0], quiet[1], min(w[1] for w in judged),
                                                      quiet[2]))
            if quiet[1] > min(w[1] for w in judged) + 2:
                self.failures.append("wendrake's open descriptors grew to %d" % quiet[1])
            if quiet[2] > min(w[2] for w in judged) + 2:
                self.failures.append("wendrake's threads grew to %d" % quiet[2])
        else:
            out.append("  wendrake: too short a run to judge its memory")
        ends = [c for c in self.fennick_last if c]
        if ends:
            rss = [c[0] for c in ends]
            fds = [c[1] for c in ends]
            out.append("  fennick before each end: RSS %d to %d KiB, fds %d to %d, threads %d to %d"
                       % (min(rss), max(rss), min(fds), max(fds), min(c[2] for c in ends),
                          max(c[2] for c in ends)))
            if len(ends) >= 3 and max(rss[1:]) - min(rss[1:]) > max(4096, min(rss) // 10):
                self.failures.append("fennick's RSS differs from life to life: %s" % rss)

        for name, (status, clean) in (("wendrake", w_stop), ("fennick", f_stop)):
            out.append("  %s at the end: %s" % (
                name, "stopped cleanly" if clean and status == 0 else "status %s%s" % (
                    status, "" if clean else " after a kill")))
            if not clean or status != 0:
                self.failures.append("%s did not stop cleanly at the end" % name)
        reports = 0
        for svc in (wendrake, fennick):
            text = svc.log_text()
            reports += sum(text.count(mark) for mark in SANITIZER_MARKS)
        out.append("  crashes: wendrake %d, fennick %d ended unasked; %d sanitizer reports" % (
            self.unplanned["wendrake"], self.unplanned["fennick"], reports))
        if "Exiting." not in wendrake.log_text():
            self.failures.append('wendrake did not print "Exiting."')
        for svc in (wendrake, fennick):
            text = svc.log_text()
            for mark in SANITIZER_MARKS:
                if mark in text:
                    self.failures.append("%s's log holds %r" % (svc.name, mark))
        with open(os.path.join(self.folder, "samples.csv"), "w") as f:
            f.write("seconds,wendrake_rss_kib,wendrake_fds,wendrake_threads,"
                    "fennick_rss_kib,fennick_fds,fennick_threads\n")
            for t, w, fe in self.samples:
                f.write("%.0f,%s,%s\n" % (t, ",".join(map(str, w or ("", "", ""))),
                                         ",".join(map(str, fe or ("", "", "")))))
        out.append("  samples: %s" % os.path.join(self.folder, "samples.csv"))
        for f in self.failures:
            out.append("  FAILED: " + f)
        out.append("Result: " + ("ok" if not self.failures else "FAILED"))
        print("\n".join(out), flush=True)


def main(argv):
    a = parse_args(argv)
    soak = Soak(a)

    def ask_stop(signum, frame):
        soak.stop_asked = True

    signal.signal(signal.SIGINT, ask_stop)
    signal.signal(signal.SIGTERM, ask_stop)
    try:
        return soak.run()
    except chain.ChainError as e:
        print("scripts/soak: %s" % e, file=sys.stderr)
        return 1
    finally:
        soak.kill_all()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
