#!/usr/bin/env python3
"""The main job: the whole receiver on a built-in default.

Makes a recording with the signal generator (or reuses the one it made
before), writes a registry store from the shipped configuration into a
folder of its own, runs fennick on the file device and wendrake in the
foreground, reads the decoded data from the TCP data server and the status
datagrams from UDP, and shows both while it runs. At the end (after
--seconds, or on Ctrl+C) it stops wendrake and then fennick, and sums up:
bytes decoded, whether they are what the generator sent, frames, the last
status datagram.

scripts/run builds everything and runs this; `run.py --help` lists the
options. Exit status 0 when the services ran and stopped cleanly and the
decoded data checks out, 1 otherwise, 2 for bad options.
"""
import argparse
import math
import os
import shutil
import signal
import sys
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import chain  # noqa: E402

# Seconds of recording beyond the run, so that the default run never sees
# the recording start over.
RECORDING_MARGIN = 20
# Above this the recording plays in a loop rather than growing (115 MB).
RECORDING_MAX = 600


def shown(path):
    """A path as the user would type it: relative below the working folder."""
    rel = os.path.relpath(path)
    return path if rel.startswith("..") else rel


class Screen:
    """The live display: text lines scroll, the status line stays at the
    bottom, rewritten in place. Without a terminal every status is a line of
    its own."""

    def __init__(self, out):
        self.out = out
        self.tty = out.isatty()
        self.status = ""
        self.width = shutil.get_terminal_size((100, 24)).columns if self.tty else 200

    def line(self, text, cut=False):
        """A line above the status line; cut: to the terminal's width."""
        if self.tty:
            self.out.write("\r\x1b[K")
            if cut:
                text = text[:self.width - 1]
        self.out.write(text + "\n")
        self.show(self.status)

    def show(self, status):
        self.status = status
        if self.tty and status:
            self.out.write("\r\x1b[K" + status[:self.width - 1])
        self.out.flush()

    def new_status(self, status):
        if self.tty:
            self.show(status)
        else:
            self.status = ""
            self.line("status: " + status)
            self.status = status

    def done(self):
        if self.tty and self.status:
            self.out.write("\n")
        self.status = ""
        self.out.flush()


def readable_excerpt(data, width):
    """The newest whole line of text in data, non-printable bytes as '.'."""
    text = "".join(chr(b) if 32 <= b < 127 else ("\n" if b == 10 else ".") for b in data)
    lines = [l.strip() for l in text.split("\n")[:-1] if l.strip()]
    if not lines:
        lines = [text.replace("\n", " ").strip()]
    return lines[-1][:width]


def parse_args(argv):
    p = argparse.ArgumentParser(
        prog="scripts/run",
        description="Run the whole receiver on a generated recording (or a sound card) and "
                    "show what it decodes.")
    p.add_argument("--format", choices=sorted(chain.FORMATS), default="oqpsk",
                   help="signal format and shipped configuration (oqpsk)")
    p.add_argument("--seconds", type=float, default=30.0,
                   help="how long to receive (30; Ctrl+C ends it sooner)")
    p.add_argument("--ebn0", type=float, default=None,
                   help="Eb/N0 in dB of the generated signal (no noise)")
    p.add_argument("--seed", type=int, default=1, help="the generator's payload and noise seed (1)")
    p.add_argument("--sound-card", nargs="?", const="default", default=None, metavar="ALSA",
                   help="receive from an ALSA capture device (default: 'default') instead of "
                        "a recording")
    p.add_argument("--build", default=os.path.join(chain.SOURCE, "build"),
                   help="the build folder (build/)")
    p.add_argument("--folder", default=None,
                   help="the run's own folder: registry store, logs (BUILD/run/session)")
    p.add_argument("--free-ports", action="store_true",
                   help="use ports the system picks rather than the shipped ones")
    a = p.parse_args(argv)
    if not a.seconds > 0:
        p.error("--seconds must be above 0")
    if a.ebn0 is not None and not math.isfinite(a.ebn0):
        p.error("--ebn0 must be a finite number of dB")
    if a.sound_card is not None and a.ebn0 is not None:
        p.error("--ebn0 is for the generated signal, not a sound card")
    return a


class Run:
    def __init__(self, args, out=sys.stdout):
        self.a = args
        self.screen = Screen(out)
        self.build = chain.Build(args.build)
        self.folder = os.path.abspath(args.folder or os.path.join(self.build.folder, "run",
                                                                  "session"))
        self.services = []
        self.stop_asked = False
        self.failures = []
        self.closing = None
        self.stopped = []
        self.elapsed = 0.0
        self.received = 0
        self.match = None
        self.data = None
        self.started = None
        # Whether any status said that samples were arriving (data-source
        # state 4): without it a live input never delivered anything.
        self.samples_seen = False

    def say(self, text):
        self.screen.line(text)

    # ---------------------------------------------------------------- setup

    def prepare(self):
        a = self.a
        self.build.check(need_siggen=a.sound_card is None)
        if os.path.isdir(self.folder):
            shutil.rmtree(self.folder)
        os.makedirs(self.folder)

        self.recording = None
        if a.sound_card is None:
            seconds = int(min(a.seconds + RECORDING_MARGIN, RECORDING_MAX) + 0.999)
            cache = os.path.join(self.build.folder, "run", "recordings")
            self.recording, made = chain.make_recording(self.build, a.format, seconds, a.ebn0,
                                                        a.seed, cache)
            self.say("%s recording: %s (%d s%s, %s bytes to decode%s)" % (
                "made the" if made else "reusing the", shown(self.recording.wav),
                seconds, "" if a.ebn0 is None else ", Eb/N0 %g dB" % a.ebn0,
                format(len(self.recording.expected), ","),
                ", played in a loop" if seconds < a.seconds + RECORDING_MARGIN else ""))
            wavein = "file:" + self.recording.wav
        else:
            wavein = "alsa:" + a.sound_card
            self.say("sound card: ALSA device %s" % a.sound_card)

        self.ports, shipped = chain.choose_ports(a.free_ports)
        self.registry = os.path.join(self.folder, "registry.reg")
        chain.write_store(a.format, self.ports, self.registry)
        self.say("registry store: %s (from config/%s%s)" % (
            shown(self.registry), chain.FORMATS[a.format]["config"],
            "" if shipped else ", ports the system picked"))
        self.say("ports: data source %d, decoded data TCP %d, status UDP %d" % (
            self.ports["source"], self.ports["data"], self.ports["status"]))
        self.status_sock = chain.status_socket(self.ports["status"])
        env = chain.service_env(self.registry, wavein, self.ports["status"])
        self.fennick = chain.Service("fennick", self.build.fennick, self.folder, env)
        self.wendrake = chain.Service("wendrake", self.build.wendrake, self.folder, env)

    def start(self):
        self.fennick.start()
        self.services.append(self.fennick)
        if not self.fennick.wait_for_log("Server awaiting connection on port", 15):
            raise chain.ChainError("fennick did not start listening:\n" + self.fennick.log_tail())
        self.say("fennick -debug running (pid %d), log %s" % (
            self.fennick.pid, shown(self.fennick.log_path)))
        self.wendrake.start()
        self.services.append(self.wendrake)
        time.sleep(0.2)
        if not self.wendrake.running():
            raise chain.ChainError("wendrake ended at once:\n" + self.wendrake.log_tail())
        self.say("wendrake -debug running (pid %d), log %s" % (
            self.wendrake.pid, shown(self.wendrake.log_path)))

    # ---------------------------------------------------------------- run

    def receive(self):
        a = self.a
        data = chain.DataClient(self.ports["data"])
        self.match = chain.StreamMatch(self.recording.expected) if self.recording else None
        self.received = 0
        self.last_status = None
        self.statuses = 0
        start = self.started = time.monotonic()
        first_byte = None
        since_excerpt = b""
        next_excerpt = start + 1.0
        self.screen.show("waiting for the demodulator's first status (every 3 s)...")
        while not self.stop_asked and time.monotonic() - start < a.seconds:
            data.connect()
            for s in chain.readable([self.status_sock, data.sock], 0.2):
                if s is self.status_sock:
                    self.take_datagrams()
                elif s is data.sock:
                    got = data.read()
                    if got:
                        if first_byte is None:
                            first_byte = time.monotonic()
                            self.say("decoded data arriving on TCP port %d after %.1f s" % (
                                self.ports["data"], first_byte - start))
                        self.received += len(got)
                        since_excerpt += got
                        if self.match:
                            self.match.feed(got)
            now = time.monotonic()
            if now >= next_excerpt:
                next_excerpt = now + 1.0
                if since_excerpt:
                    self.screen.line("[%4.0f s] +%5d B | %s" % (
                        now - start, len(since_excerpt),
                        readable_excerpt(since_excerpt, self.screen.width - 22)), cut=True)
                    since_excerpt = b""
                if self.last_status:
                    self.screen.show(self.status_line(self.last_status))
            for s in self.services:
                if not s.running():
                    self.failures.append("%s ended by itself (status %s)" % (
                        s.name, s.proc.returncode))
                    self.stop_asked = True
        self.elapsed = time.monotonic() - start
        # Whatever is still in flight.
        for _ in range(5):
            got = data.read()
            if got:
                self.received += len(got)
                if self.match:
                    self.match.feed(got)
            else:
                break
        data.close()
        self.data = data

    def take_datagrams(self):
        while True:
            try:
                datagram = self.status_sock.recv(2048)
            except BlockingIOError:
                return
            try:
                status = chain.Status(datagram)
            except ValueError as e:
                self.failures.append("a status datagram that does not read: %s (%r)" % (
                    e, datagram[:80]))
                continue
            if status.closing:
                self.closing = status
                continue
            self.last_status = status
            self.statuses += 1
            if status["ds"] == 4:
                self.samples_seen = True
            self.screen.new_status(self.status_line(status))

    def status_line(self, status):
        lost = None
        if self.match and chain.FORMATS[self.a.format]["oqpsk"]:
            lost = self.match.skipped() // chain.OQPSK_DATA_FIELD
        return status.line(self.received, lost)

    # ---------------------------------------------------------------- stop

    def stop(self):
        """wendrake first (it stops after its current 3 s pause and sends a
        closing datagram), then fennick."""
        self.screen.done()
        results = []
        for s, limit in ((self.wendrake, 30), (self.fennick, 15)):
            if s.proc is None:
                continue
            began = time.monotonic()
            status, clean = s.stop(limit)
            took = time.monotonic() - began
            results.append((s, status, clean, took))
            if s is self.wendrake:
                # The closing datagram comes just before it ends.
                deadline = time.monotonic() + 1.0
                while self.closing is None and time.monotonic() < deadline:
                    if chain.readable([self.status_sock], 0.1):
                        self.take_datagrams()
        self.stopped = results
        for s, status, clean, took in results:
            if not clean:
                self.failures.append("%s did not stop within its time; killed" % s.name)
            elif status != 0:
                self.failures.append("%s stopped with status %s" % (s.name, status))
        if "Exiting." not in self.wendrake.log_text():
            self.failures.append('wendrake did not print "Exiting."')

    def nothing_decoded(self):
        text = "nothing was decoded"
        if self.elapsed < 5:
            text += (" in %.1f s: the receiver needs a few seconds to lock; give it more "
                     "--seconds" % self.elapsed)
        return text

    def wavein_reason(self):
        """The data source's last word on why its device would not open."""
        said = [l for l in self.fennick.log_text().split("\n") if l.startswith("wavein: ")]
        return said[-1][len("wavein: "):] if said else None

    def kill_all(self):
        for s in self.services:
            if s.running():
                s.kill()

    # ---------------------------------------------------------------- summary

    def summary(self):
        a = self.a
        fmt = chain.FORMATS[a.format]
        out = []
        out.append("Summary (%s, %.1f s)" % (a.format, self.elapsed))
        rate = self.received / self.elapsed if self.elapsed > 0 else 0
        out.append("  bytes decoded:     %s (%.0f bytes/s) on %d connection(s) to the data server"
                   % (format(self.received, ","), rate, self.data.connects))
        if self.match:
            self.match.finish()
            unit = chain.OQPSK_DATA_FIELD if fmt["oqpsk"] else None
            # FSK has no check on what it decodes: its first characters,
            # before the start bits are found, are noise.
            lead_in = not fmt["oqpsk"]
            out.append("  equal to what the generator sent: " +
                       self.match.describe(unit, lead_in))
            if lead_in and not self.match.equal(lead_in):
                intact, lines = self.match.intact_lines()
                out.append("  lines of text decoded intact: %d of %d" % (intact, lines))
            if not self.match.equal(lead_in):
                if self.received == 0:
                    self.failures.append(self.nothing_decoded())
                elif a.ebn0 is None:
                    self.failures.append("the decoded bytes differ from what was sent")
                elif fmt["oqpsk"] and self.match.foreign:
                    # Reed-Solomon drops what it cannot correct: a byte that
                    # was never sent must never come out.
                    self.failures.append("bytes that were never sent came out")
        else:
            out.append("  equal to what was sent: no reference (live input)")
            if self.last_status is not None and not self.samples_seen:
                reason = self.wavein_reason()
                self.failures.append("no samples came from the sound card" +
                                     (" (%s)" % reason if reason else ""))
            elif self.received == 0:
                self.failures.append(self.nothing_decoded())
        s = self.last_status
        if s is None:
            out.append("  frames:            no status datagram received")
            self.failures.append("no status datagram received")
        elif fmt["oqpsk"]:
            # The counters are those of the last datagram, which may be up to
            # 3 s older than the last bytes.
            frames = ("%d synchronised, %d fill, RS: %d symbols corrected, %d codewords failed "
                      "(status at %.1f s)" % (s["synced"], s["fill"], s["ce"], s["ue"],
                                              s.received - self.started))
            if self.received:
                frames += "; %d data fields received" % (self.received // chain.OQPSK_DATA_FIELD)
                if self.match:
                    frames += ", %d lost between them" % (
                        self.match.skipped() // chain.OQPSK_DATA_FIELD)
            out.append("  frames:            " + frames)
        else:
            out.append("  frames:            none in FSK; characters received %s" %
                       format(self.received, ","))
        if s is not None:
            out.append("  last status (%d received): %s" % (self.statuses, s.text))
        if self.closing is not None:
            out.append("  closing datagram:  %s" % self.closing.text)
        for svc, status, clean, took in self.stopped:
            out.append("  %-9s          %s" % (
                svc.name + ":", "stopped cleanly in %.1f s (exit status %d)" % (took, status)
                if clean and status == 0 else
                "exit status %s%s" % (status, "" if clean else " after a kill")))
        out.append("  logs:              %s" % shown(self.folder))
        for f in self.failures:
            out.append("  FAILED: " + f)
        out.append("Result: " + ("ok" if not self.failures else "FAILED"))
        for line in out:
            self.screen.line(line)
        return 0 if not self.failures else 1


def main(argv):
    args = parse_args(argv)
    run = Run(args)

    def ask_stop(signum, frame):
        run.stop_asked = True
        if signum == signal.SIGINT:
            run.screen.line("Ctrl+C: stopping")

    signal.signal(signal.SIGINT, ask_stop)
    signal.signal(signal.SIGTERM, ask_stop)
    try:
        run.prepare()
        if run.stop_asked:
            return 1
        run.start()
        run.receive()
        run.stop()
        return run.summary()
    except chain.ChainError as e:
        run.screen.done()
        if run.stop_asked and not run.services:
            # Ctrl+C reaches the generator too; its failure is not the news.
            print("scripts/run: stopped by Ctrl+C before the receiver started", file=sys.stderr)
        else:
            print("scripts/run: %s" % e, file=sys.stderr)
        return 1
    finally:
        run.kill_all()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
