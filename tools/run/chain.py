"""The receive chain as a user runs it: a recording from the signal generator,
a registry store of its own made from a shipped configuration, fennick and
wendrake in the foreground, the decoded data from the TCP data server and
the status datagrams. Shared by the main job (run.py) and the soak (soak.py).

Python 3 standard library only.
"""
import errno
import os
import re
import select
import signal
import socket
import subprocess
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))

# The formats a run can use: shipped configuration, generator arguments.
FORMATS = {
    "oqpsk": {"config": "oqpsk-48k.reg", "siggen": ["--format", "oqpsk", "--rate", "48000"],
              "rate": 48000, "oqpsk": True},
    "fsk1200": {"config": "fsk-1200-12k.reg", "siggen": ["--format", "fsk", "--rate", "12000"],
                "rate": 12000, "oqpsk": False},
    "fsk9600": {"config": "fsk-9600-48k.reg", "siggen": ["--format", "fsk", "--rate", "48000"],
                "rate": 48000, "oqpsk": False},
}

# The shipped configurations' ports: data source, decoded data, raw
# symbols; the status datagram's.
SHIPPED_PORTS = {"source": 5021, "data": 18000, "raw": 18002, "status": 18001}

KEY = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarvel Systems\\EMWIN\\1.1.002"

# The OQPSK data field: what the decoder hands on per frame.
OQPSK_DATA_FIELD = 884


class ChainError(Exception):
    """A step of the chain failed; the text says which and why."""


# ---------------------------------------------------------------- programs

class Build:
    """The programs of a build folder."""

    def __init__(self, folder):
        self.folder = os.path.abspath(folder)
        self.fennick = os.path.join(self.folder, "datasource", "fennick")
        self.wendrake = os.path.join(self.folder, "servicehost", "wendrake")
        self.siggen = os.path.join(self.folder, "tools", "emwin-siggen")

    def check(self, need_siggen):
        wanted = [self.fennick, self.wendrake] + ([self.siggen] if need_siggen else [])
        missing = [p for p in wanted if not os.access(p, os.X_OK)]
        if missing:
            raise ChainError("not built: " + ", ".join(missing))


# ---------------------------------------------------------------- recording

class Recording:
    """A generated recording and the bytes a receiver should decode from it."""

    def __init__(self, wav, expected):
        self.wav = wav
        self.expected_path = expected
        with open(expected, "rb") as f:
            self.expected = f.read()


def make_recording(build, fmt, seconds, ebn0, seed, cache):
    """The generator's recording for these settings, made once and kept in
    cache (remade when the generator is newer)."""
    os.makedirs(cache, exist_ok=True)
    noise = "clean" if ebn0 is None else "ebn0-%g" % ebn0
    stem = os.path.join(cache, "%s-%s-%ds-seed%d" % (fmt, noise, seconds, seed))
    wav, expected = stem + ".wav", stem + ".bin"
    fresh = all(os.path.exists(p) and os.path.getmtime(p) >= os.path.getmtime(build.siggen)
                for p in (wav, expected))
    if fresh:
        return Recording(wav, expected), False
    # Written beside and renamed, so a run that stops half-way, or another
    # run at the same time, never leaves a cut recording behind.
    tmp = "%s.%d" % (stem, os.getpid())
    args = [build.siggen] + FORMATS[fmt]["siggen"] + [
        "--seconds", str(seconds), "--seed", str(seed),
        "--out", tmp + ".wav", "--expected", tmp + ".bin"]
    if ebn0 is not None:
        args += ["--ebn0", str(ebn0)]
    done = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if done.returncode != 0:
        for p in (tmp + ".wav", tmp + ".bin"):
            if os.path.exists(p):
                os.remove(p)
        raise ChainError("emwin-siggen failed: " + done.stdout.strip())
    os.replace(tmp + ".bin", expected)
    os.replace(tmp + ".wav", wav)
    return Recording(wav, expected), True


# ---------------------------------------------------------------- ports

def _bindable(port, kind):
    s = socket.socket(socket.AF_INET, kind)
    try:
        s.bind(("0.0.0.0" if kind == socket.SOCK_STREAM else "127.0.0.1", port))
        return s.getsockname()[1]
    except OSError:
        return None
    finally:
        s.close()


def free_ports():
    """Ports nobody uses just now (the system's pick, released at once)."""
    picked = {}
    while len(set(picked.values())) < 4:
        for name in ("source", "data", "raw"):
            picked[name] = _bindable(0, socket.SOCK_STREAM)
        picked["status"] = _bindable(0, socket.SOCK_DGRAM)
    return picked


def choose_ports(force_free):
    """The shipped ports when all of them are free, else free ones; the
    second value says which."""
    if not force_free:
        free = all(_bindable(SHIPPED_PORTS[n], socket.SOCK_STREAM) for n in ("source", "data", "raw"))
        if free and _bindable(SHIPPED_PORTS["status"], socket.SOCK_DGRAM):
            return dict(SHIPPED_PORTS), True
    return free_ports(), False


# ---------------------------------------------------------------- registry

def set_value(text, key, name, value):
    """text with the value name of [key] set to value (a .reg right-hand
    side such as dword:00001234); added at the end of the key when it is
    not there."""
    lines = text.split("\n")
    header = "[%s]" % key
    try:
        start = next(i for i, l in enumerate(lines) if l.strip().lower() == header.lower())
    except StopIteration:
        raise ChainError("the configuration has no key %s" % key)
    end = next((i for i in range(start + 1, len(lines)) if lines[i].startswith("[")), len(lines))
    pattern = re.compile(r'^"%s"=' % re.escape(name), re.IGNORECASE)
    for i in range(start + 1, end):
        if pattern.match(lines[i]):
            lines[i] = '"%s"=%s' % (name, value)
            return "\n".join(lines)
    at = end
    while at > start + 1 and lines[at - 1].strip() == "":
        at -= 1
    lines.insert(at, '"%s"=%s' % (name, value))
    return "\n".join(lines)


def dword(v):
    return "dword:%08x" % v


def write_store(fmt, ports, path, raw_output=False):
    """The shipped configuration of fmt as a registry store at path, with
    the run's ports, no serial port ("Serial Port" 0, a COM port without a
    device: decoded data goes to TCP only) and, when asked, the raw symbol
    server on."""
    with open(os.path.join(SOURCE, "config", FORMATS[fmt]["config"]), encoding="ascii") as f:
        text = f.read()
    text = set_value(text, KEY + "\\Data Source Client", "TCPPortNumber", dword(ports["source"]))
    text = set_value(text, KEY + "\\Data Source", "PortNumber", dword(ports["source"]))
    text = set_value(text, KEY + "\\Bit Processor", "TCP Port", dword(ports["data"]))
    text = set_value(text, KEY + "\\Bit Processor", "Serial Port", dword(0))
    text = set_value(text, KEY, "RawTCPOutPortNumber", dword(ports["raw"]))
    text = set_value(text, KEY, "RawTCPOutEnable", dword(1 if raw_output else 0))
    with open(path, "w", encoding="ascii") as f:
        f.write(text)


# ---------------------------------------------------------------- services

class Service:
    """One of the two programs in the foreground (-debug), its output in a
    log file of the run folder, in a session of its own so that the
    terminal's Ctrl+C reaches only the viewer, which stops it in order."""

    def __init__(self, name, program, folder, env):
        self.name = name
        self.program = program
        self.folder = folder
        self.env = env
        self.log_path = os.path.join(folder, name + ".log")
        self.proc = None
        self.exit_status = None
        self.starts = 0
        self.log_offset = 0

    def start(self):
        # Every start appends to the one log; what this start writes begins
        # here.
        self.log_offset = len(self.log_text())
        log = open(self.log_path, "ab")
        log.write(("---- %s started %s\n" % (self.name, time.strftime("%H:%M:%S"))).encode())
        log.flush()
        try:
            self.proc = subprocess.Popen([self.program, "-debug"], cwd=self.folder, env=self.env,
                                         stdin=subprocess.DEVNULL, stdout=log,
                                         stderr=subprocess.STDOUT, start_new_session=True)
        finally:
            log.close()
        self.exit_status = None
        self.starts += 1

    @property
    def pid(self):
        return self.proc.pid if self.proc else None

    def running(self):
        return self.proc is not None and self.proc.poll() is None

    def log_text(self):
        try:
            with open(self.log_path, "rb") as f:
                return f.read().decode("ascii", "replace")
        except OSError:
            return ""

    def log_tail(self, lines=8):
        return "\n".join(self.log_text().rstrip("\n").split("\n")[-lines:])

    def wait_for_log(self, text, timeout):
        """Whether text appears in what the last start logged within timeout
        (False at once when the program ends)."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if text in self.log_text()[self.log_offset:]:
                return True
            if not self.running():
                return False
            time.sleep(0.05)
        return False

    def stop(self, timeout, sig=signal.SIGINT):
        """Sends sig and waits; kills it when it does not end in time. The
        exit status (negative: the signal that ended it) and whether it
        ended by itself."""
        if self.proc is None:
            return None, True
        if self.proc.poll() is None:
            try:
                self.proc.send_signal(sig)
            except ProcessLookupError:
                pass
        try:
            self.exit_status = self.proc.wait(timeout)
            return self.exit_status, True
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.exit_status = self.proc.wait()
            return self.exit_status, False

    def kill(self):
        return self.stop(10, signal.SIGKILL)[0]

    def rss_kib(self):
        """Resident memory in KiB (from /proc), None when it is not running."""
        if not self.running():
            return None
        try:
            with open("/proc/%d/status" % self.proc.pid) as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        return int(line.split()[1])
        except OSError:
            return None
        return None


def service_env(registry, wavein=None, status_port=None):
    env = dict(os.environ)
    env["EMWIN_REGISTRY"] = registry
    if wavein is not None:
        env["EMWIN_WAVEIN"] = wavein
    if status_port is not None:
        env["EMWIN_STATUS_PORT"] = str(status_port)
    # No COM port of the user's must get the decoded data.
    for name in list(env):
        if name.startswith("EMWIN_COM"):
            del env[name]
    return env


# ---------------------------------------------------------------- status

OQPSK_FIELDS = ["format", "cf", "ts", "ss", "signal", "lobe", "sr", "dr", "sl", "ds", "ebn0",
                "synced", "fill", "ue", "ce", "bits", "vsynce", "vsybe", "avgesn0"]
FSK_FIELDS = ["format", "cf", "ts", "ss", "signal", "lobe", "sr", "dr", "sl", "ds", "lo", "hi",
              "synced", "fill", "ue", "ce", "bits", "vsynce", "vsybe", "avgesn0"]
CARRIER_STATES = {0: "search", 1: "verify", 2: "hold-off", 3: "LOCKED"}


class Status:
    """One status datagram: its text and its fields by name."""

    def __init__(self, datagram):
        if not datagram.endswith(b"\xff"):
            raise ValueError("no 0xFF at the end")
        self.text = datagram[:-1].decode("ascii")
        parts = self.text.split("|")
        names = OQPSK_FIELDS if parts[0] == "1" else FSK_FIELDS
        if parts[0] not in ("0", "1") or len(parts) != len(names):
            raise ValueError("%d fields" % len(parts))
        self.fields = {}
        for n, v in zip(names, parts):
            self.fields[n] = float(v) if "." in v else int(v)
        self.oqpsk = parts[0] == "1"
        self.received = time.monotonic()

    def __getitem__(self, name):
        return self.fields[name]

    @property
    def closing(self):
        """The datagram a stopping host sends last (TS and SS 4)."""
        return self["ts"] == 4 and self["ss"] == 4

    def line(self, received_bytes, lost_frames=None):
        """The live status line: lock states, Eb/N0, frames (synchronised;
        Reed-Solomon symbols corrected and codewords that failed; lost, when
        the caller can tell) and the bytes received."""
        timing = "LOCKED" if self["ss"] == 3 else "search"
        if self.oqpsk:
            lost = "" if lost_frames is None else ", lost %d" % lost_frames
            return ("carrier %s  timing %s  Eb/N0 %.1f dB  frames %d (RS fixed %d, failed %d%s)"
                    "  %s bytes" % (CARRIER_STATES.get(self["ts"], str(self["ts"])), timing,
                                    self["ebn0"], self["synced"], self["ce"], self["ue"], lost,
                                    format(received_bytes, ",")))
        acquired = "LOCKED" if self["ts"] == 3 else "search"
        return ("carrier %s  timing %s  Eb/N0 -  signal %s, level %.0f  %s bytes" % (
            acquired, timing, "yes" if self["signal"] else "no", self["sl"],
            format(received_bytes, ",")))


def status_socket(port):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        s.bind(("127.0.0.1", port))
    except OSError as e:
        s.close()
        raise ChainError("cannot receive status datagrams on UDP port %d: %s" % (port, e))
    s.setblocking(False)
    return s


# ---------------------------------------------------------------- data

class DataClient:
    """The decoded data: a client of the TCP data server, connecting again
    whenever the connection is refused or lost."""

    def __init__(self, port):
        self.port = port
        self.sock = None
        self.connects = 0
        self.losses = 0
        self.last_try = 0.0

    def fileno(self):
        return self.sock.fileno() if self.sock else -1

    def connect(self):
        """Tries once (at most every quarter second); whether connected."""
        if self.sock:
            return True
        now = time.monotonic()
        if now - self.last_try < 0.25:
            return False
        self.last_try = now
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.settimeout(1.0)
        try:
            s.connect(("127.0.0.1", self.port))
        except OSError:
            s.close()
            return False
        s.setblocking(False)
        self.sock = s
        self.connects += 1
        return True

    def read(self):
        """What has arrived (b"" when nothing); a lost connection is closed
        and counted."""
        if not self.sock:
            return b""
        chunks = []
        while True:
            try:
                got = self.sock.recv(65536)
            except BlockingIOError:
                break
            except OSError:
                got = b""
            if not got:
                self.close()
                self.losses += 1
                break
            chunks.append(got)
        return b"".join(chunks)

    def close(self):
        if self.sock:
            self.sock.close()
            self.sock = None


def readable(sockets, timeout):
    live = [s for s in sockets if s is not None and s.fileno() >= 0]
    if not live:
        time.sleep(timeout)
        return []
    try:
        return select.select(live, [], [], timeout)[0]
    except InterruptedError:
        return []
    except OSError as e:
        if e.errno == errno.EINTR:
            return []
        raise


# ---------------------------------------------------------------- checking

class StreamMatch:
    """Places a decoded byte stream in the expected one (which the recording
    plays in a loop, so it is taken as repeating). The decoded stream starts
    anywhere; it is cut into runs, each a contiguous stretch of the expected
    stream. A byte that fits nowhere is counted as foreign, never as good.

    Counters: total, matched (bytes in runs), foreign, runs (each [where it
    starts in the expected stream, its length])."""

    WINDOW = 64          # bytes that look for a place
    MAX_PLACES = 256     # places of a window tried
    MAX_AMBIGUOUS = 1 << 16

    def __init__(self, expected):
        if not expected:
            raise ValueError("nothing expected")
        self.expected = expected
        self.n = len(expected)
        # A little of the start behind the end, so a window across the loop
        # point is found like any other.
        self.wrapped = expected + expected[:self.WINDOW]
        self.pending = b""
        self.pos = None  # where in the expected stream the next byte belongs
        self.runs = []
        self.matched = 0
        self.foreign = 0
        self.lead_in = 0  # the foreign bytes before the first run
        self.total = 0
        self.decoded = bytearray()  # everything fed, for intact_lines
        self.lines = None

    def feed(self, data):
        self.total += len(data)
        self.decoded += data
        self.pending += data
        self._work(final=False)

    def finish(self):
        self._work(final=True)
        # What is left could not be placed: too short to tell.
        self.foreign += len(self.pending)
        if not self.runs:
            self.lead_in += len(self.pending)
        self.pending = b""

    def _work(self, final):
        while self.pending:
            if self.pos is not None:
                m = self._common(self.pending, self.pos)
                self._take(m)
                if not self.pending:
                    return
                self.pos = None  # the run ends at a byte that differs
            if len(self.pending) < self.WINDOW:
                # Too few to tell where they belong; at the end they stay
                # unplaced (finish counts them foreign).
                return
            at = self._place(final)
            if at == "wait":
                return
            if at is None:
                self.foreign += 1
                if not self.runs:
                    self.lead_in += 1
                self.pending = self.pending[1:]
                continue
            self.runs.append([at, 0])
            self.pos = at

    def _take(self, m):
        if m:
            self.runs[-1][1] += m
            self.matched += m
            self.pos = (self.pos + m) % self.n
            self.pending = self.pending[m:]

    @staticmethod
    def _first_difference(a, b):
        """Index of the first byte where a and b (equal lengths) differ, or
        their length."""
        if a == b:
            return len(a)
        lo, hi = 0, len(a)  # a[:lo] == b[:lo], a[:hi] != b[:hi]
        while hi - lo > 1:
            mid = (lo + hi) // 2
            if a[:mid] == b[:mid]:
                lo = mid
            else:
                hi = mid
        return lo

    def _common(self, data, pos):
        """How many bytes of data continue the expected stream at pos."""
        m = 0
        while m < len(data):
            take = min(len(data) - m, self.n - pos)
            d = self._first_difference(data[m:m + take], self.expected[pos:pos + take])
            m += d
            if d < take:
                return m
            pos = (pos + take) % self.n
        return m

    def _place(self, final):
        """Where the pending bytes stand in the expected stream: the place of
        their first window that the most of them continue; of equals, the
        first at or after the end of the last run (the stream goes on), else
        the first. "wait" while every byte so far fits more than one place;
        None when the window fits nowhere."""
        window = self.pending[:self.WINDOW]
        places = []
        at = self.wrapped.find(window)
        while at != -1 and at < self.n and len(places) < self.MAX_PLACES:
            places.append(at)
            at = self.wrapped.find(window, at + 1)
        if not places:
            return None
        lengths = [self._common(self.pending, p) for p in places]
        best = max(lengths)
        chosen = [p for p, m in zip(places, lengths) if m == best]
        if (len(chosen) > 1 and best == len(self.pending) and not final and
                len(self.pending) < self.MAX_AMBIGUOUS):
            return "wait"
        if self.runs:
            end = (self.runs[-1][0] + self.runs[-1][1]) % self.n
            after = [p for p in chosen if p >= end]
            if after:
                return after[0]
        return chosen[0]

    def intact_lines(self):
        """Of the whole lines of text decoded (between two line ends), how
        many are a line of the expected stream: a measure of a stream that
        no run places, as noisy FSK gives (no check drops its errors)."""
        if self.lines is None:
            self.lines = set(self.expected.split(b"\n"))
        decoded = [l for l in bytes(self.decoded).split(b"\n")[1:-1] if l]
        return sum(1 for l in decoded if l in self.lines), len(decoded)

    def skipped(self):
        """Bytes of the expected stream passed over between one run and the
        next (forward, as a loss would; a run that starts further back, as
        after the recording started over, passes over nothing)."""
        gaps = 0
        for (s0, l0), (s1, _) in zip(self.runs, self.runs[1:]):
            end = s0 + l0
            if s1 >= end % self.n and s1 - end % self.n < self.n // 2:
                gaps += s1 - end % self.n
        return gaps

    def equal(self, lead_in=False):
        """The decoded stream is one contiguous stretch of what was sent;
        lead_in: after foreign bytes at its start (an FSK receiver's first
        characters, before it has found the character framing)."""
        allowed = self.lead_in if lead_in else 0
        return self.matched > 0 and self.foreign == allowed and len(self.runs) == 1

    def describe(self, unit=None, lead_in=False):
        if self.total == 0:
            return "nothing decoded"
        if self.equal(lead_in):
            start, length = self.runs[0]
            where = "byte %s" % format(start, ",")
            if unit:
                where += " (frame %d)" % (start // unit)
            text = "yes: one contiguous run of the sent stream, %s bytes from its %s" % (
                format(length, ","), where)
            if self.lead_in:
                text += ", after %d bytes while the receiver found the character framing" % (
                    self.lead_in)
            return text
        return "no: %d runs, %s bytes in them, %s bytes found nowhere in the sent stream" % (
            len(self.runs), format(self.matched, ","), format(self.foreign, ","))
