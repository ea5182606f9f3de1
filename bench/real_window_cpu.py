#!/usr/bin/env python3
"""CPU of the real application during paced bank writes, measured from outside, beside a bare host.

Starts an X server of its own (Xvfb) with openbox, the emulator paced at 115200 baud on a
pseudo-terminal, and the built grabador; then clicks WRITE_ROM, picks the image in the file
dialog and answers Yes, with xdotool, as an operator would. The block phase of each write
runs from the Yes to "Write 16384 bytes" in Bconsola2 (both seen in the window's trace); the
process's CPU over it comes from the kernel's run time of every thread of the process. Each
emulator also reports the span from the first block's arrival to the last acknowledgement
sent, which is the same span for both hosts: the ratios use it, with the window's CPU over
that span from its run time sampled every millisecond meanwhile.

Between the window's writes, grabador-bare-host (a plain C loop with the same bytes on the
wire) writes the same bank through a second emulator of the same kind, in a process of its
own, and reports its block phase and CPU; the two take turns at going first, so both see the
same machine. The ratios window / bare host close the report.

    bench/real_window_cpu.py [BUILD_DIR] [--writes N] [--strace] [--perf DIR]

--strace also counts the system calls of the application, and of the bare host, over one
extra write each. --perf records both the same way (perf record, CPU clock, call graphs) into
DIR/window.data and DIR/bare.data, for perf report.
"""
import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

# The window's layout in twips, drawn at 96 DPI: 15 twips a pixel.
TWIPS_PER_PIXEL = 15
WRITE_BUTTON = (480 + 1815 // 2, 2760 + 615 // 2)
LINE_MS = 512 * (35 + 3) / 11520 * 1000
LIMIT_S = 30
BLOCKS = 512


def run_time_ns(pid):
    """Nanoseconds every thread of the process has run, from the scheduler."""
    total = 0
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                total += int(f.read().split()[0])
        except OSError:
            pass  # a thread that ended meanwhile
    return total


class Session:
    def __init__(self, build):
        self.build = build
        self.dir = tempfile.mkdtemp(prefix="grabador-cpu-")
        self.procs = []
        self.trace = os.path.join(self.dir, "trace")
        self.seen = 0

    def start(self, args, env=None, **kw):
        p = subprocess.Popen(args, env=env, **kw)
        self.procs.append(p)
        return p

    def env(self):
        env = dict(os.environ)
        for k in ("WAYLAND_DISPLAY", "QT_QPA_PLATFORMTHEME", "QT_STYLE_OVERRIDE", "XAUTHORITY",
                  "QT_SCALE_FACTOR", "QT_FONT_DPI", "XDG_CURRENT_DESKTOP"):
            env.pop(k, None)
        env.update(DISPLAY=self.display, QT_QPA_PLATFORM="xcb",
                   XDG_CONFIG_HOME=os.path.join(self.dir, "config"),
                   XDG_CACHE_HOME=os.path.join(self.dir, "cache"), XDG_RUNTIME_DIR=self.dir)
        return env

    def up(self):
        read_end, write_end = os.pipe()
        self.start(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24",
                    "-dpi", "96", "-nolisten", "tcp", "-noreset"], pass_fds=(write_end,),
                   stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as f:
            self.display = ":" + f.readline().strip()
        ready = os.path.join(self.dir, "wm-ready")
        self.start(["openbox", "--sm-disable", "--startup", f"touch {ready}"], env=self.env(),
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.wait(lambda: os.path.exists(ready), "openbox")
        port = os.path.join(self.dir, "programmer")
        self.bare_port = os.path.join(self.dir, "bare-programmer")
        self.reports = {}
        for link in (port, self.bare_port):
            emulator = self.start([os.path.join(self.build, "emulator", "grabador-emulator"),
                                   "--paced", "--report-writes", "--link", link],
                                  stdout=subprocess.PIPE, text=True)
            self.reports[link] = []
            threading.Thread(target=self.collect, args=(emulator.stdout, self.reports[link]),
                             daemon=True).start()
            self.wait(lambda: os.path.exists(link), "the emulator")
        self.port = port
        env = self.env()
        env.update(GRABADOR_PORTS=port, GRABADOR_TRACE=self.trace)
        self.app = self.start([os.path.join(self.build, "window", "grabador")], env=env,
                              stdout=subprocess.DEVNULL)
        self.until(r"^enabled\tBwriteRom\t1$", "the start-up scan")
        self.window = self.xdo("search", "--sync", "--pid", str(self.app.pid), "--name",
                               "^Form1$").split()[0]
        self.image = os.path.join(self.dir, "image.rom")
        with open(self.image, "wb") as f:
            f.write(bytes((i * 7 + 3) & 0xFF for i in range(16384)))

    def down(self):
        for p in reversed(self.procs):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(5)
                except subprocess.TimeoutExpired:
                    p.kill()
        shutil.rmtree(self.dir, ignore_errors=True)

    @staticmethod
    def collect(stream, spans):
        """The emulator's reports: (first block in, last acknowledgement out) in monotonic ms."""
        for line in stream:
            if line.startswith("bank_written "):
                fields = dict(f.split("=") for f in line.split()[1:])
                spans.append((float(fields["first_block_ms"]), float(fields["last_ack_ms"])))

    def emulator_span(self, link, before):
        """The span the emulator on link saw for the bank written after before reports."""
        self.wait(lambda: len(self.reports[link]) > before, "the emulator's report")
        return self.reports[link][before]

    def xdo(self, *args):
        return subprocess.run(["xdotool", *args], env=self.env(), check=True, timeout=LIMIT_S,
                              capture_output=True, text=True).stdout

    def wait(self, condition, what, poll=0.002):
        deadline = time.monotonic() + LIMIT_S
        while not condition():
            if time.monotonic() > deadline:
                raise SystemExit(f"timed out waiting for {what}")
            time.sleep(poll)

    def lines(self):
        try:
            with open(self.trace, encoding="utf-8") as f:
                return f.read().splitlines()
        except OSError:
            return []

    def until(self, pattern, what):
        """The first trace line after the last one seen that matches pattern."""
        found = []

        def look():
            lines = self.lines()
            for i in range(self.seen, len(lines)):
                if re.search(pattern, lines[i]):
                    self.seen = i + 1
                    found.append(lines[i])
                    return True
            return False

        self.wait(look, what)
        return found[0]

    def write_once(self, on_start=None, on_end=None):
        x, y = (c // TWIPS_PER_PIXEL for c in WRITE_BUTTON)
        self.xdo("mousemove", "--window", self.window, str(x), str(y), "click", "1")
        dialog = self.until(r"^shown\tQFileDialog\t", "the file dialog").split("\t")[2]
        self.xdo("windowactivate", "--sync", dialog)
        self.xdo("type", "--delay", "10", self.image)
        self.xdo("key", "Return")
        question = self.until(r"^shown\tQMessageBox\t\d+\tQuestion\t", "the question")
        self.xdo("windowactivate", "--sync", question.split("\t")[2])
        if on_start:
            on_start()
        reported = len(self.reports[self.port])
        samples, sampling = [], threading.Event()
        sampler = threading.Thread(target=sample_run_time, args=(self.app.pid, samples, sampling))
        sampler.start()
        start_cpu, start = run_time_ns(self.app.pid), time.monotonic()
        self.xdo("key", "alt+y")
        self.until(r"^text\tBconsola2\tWrite 16384 bytes", "the last block")
        end_cpu, end = run_time_ns(self.app.pid), time.monotonic()
        sampling.set()
        sampler.join()
        if on_end:
            on_end()
        self.until(r"^enabled\tBwriteRom\t1$", "the read-back")
        first, last = self.emulator_span(self.port, reported)
        # The blocks go out after the Yes and end before the last counter shows.
        samples = sorted([(start * 1000, start_cpu), *samples, (end * 1000, end_cpu)])
        wire_share = (run_time_at(samples, last) - run_time_at(samples, first)) / 1e6 / (last - first)
        return ((end - start) * 1000, (end_cpu - start_cpu) / 1e9 / (end - start), last - first,
                wire_share)

    def bare_write(self, wrapper=()):
        """Block phase in ms and CPU share of one bank written by the bare host, and the block
        phase its emulator saw."""
        reported = len(self.reports[self.bare_port])
        done = subprocess.run([*wrapper, os.path.join(self.build, "bench", "grabador-bare-host"),
                               self.bare_port, "16384", self.image], check=True,
                              timeout=LIMIT_S, capture_output=True, text=True)
        fields = dict(f.split("=") for f in done.stdout.split()[1:])
        first, last = self.emulator_span(self.bare_port, reported)
        share = float(fields["cpu_share"])
        return float(fields["block_phase_ms"]), share, last - first, share


def sample_run_time(pid, samples, done):
    """(monotonic ms, run time ns) of the process every millisecond until done is set."""
    while not done.is_set():
        samples.append((time.monotonic() * 1000, run_time_ns(pid)))
        time.sleep(0.001)


def run_time_at(samples, ms):
    """The process's run time at ms, between the samples around it."""
    for (t0, ns0), (t1, ns1) in zip(samples, samples[1:]):
        if t0 <= ms <= t1:
            return ns0 + (ns1 - ns0) * (ms - t0) / (t1 - t0) if t1 > t0 else ns0
    raise SystemExit("the blocks went out outside the sampled time")


def describe(name, ms, share, wire_ms, wire_share):
    """One write: as timed by its host, and the blocks' span on the wire with the CPU over it."""
    return (f"paced write, {name}: {ms:6.0f} ms = {ms / LINE_MS:.3f} x the line, CPU "
            f"{share * 100:5.2f} %; blocks on the wire {wire_ms:6.0f} ms = {wire_ms / LINE_MS:.3f}"
            f" x, CPU {wire_share * 100:5.2f} % = {wire_share * wire_ms * 1000 / BLOCKS:4.0f} us "
            f"a block")


def spread(values, fmt):
    values = sorted(values)
    return f"{fmt.format(values[0])} to {fmt.format(values[-1])}, median " \
           f"{fmt.format(values[len(values) // 2])}"


def attached(tracer_args):
    """Start and stop actions that run a tracer attached to the application over one write."""
    tracer = []

    def attach():
        tracer.append(subprocess.Popen(tracer_args, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL))
        time.sleep(0.5)

    def detach():
        tracer[0].send_signal(signal.SIGINT)
        tracer[0].wait()

    return attach, detach


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("--writes", type=int, default=5)
    parser.add_argument("--strace", action="store_true")
    parser.add_argument("--perf", metavar="DIR")
    options = parser.parse_args()
    session = Session(options.build)
    try:
        session.up()
        window, bare = [], []
        for i in range(options.writes):
            # Each goes first every other time, so neither always meets the machine warmer.
            order = [(session.write_once, window), (session.bare_write, bare)]
            for write, results in order if i % 2 == 0 else reversed(order):
                results.append(write())
            print(describe("real window", *window[-1]))
            print(describe("bare host  ", *bare[-1]))
        if window:
            wire_ratios = [w[2] / b[2] for w, b in zip(window, bare)]
            cpu_ratios = [w[3] / b[3] for w, b in zip(window, bare)]
            print(f"over {len(window)} pairs (the window's own span runs from the Yes to the "
                  f"last counter in its trace; the bare host's from its first block to its "
                  f"last acknowledgement):")
            for name, runs in (("real window", window), ("bare host  ", bare)):
                print(f"  {name}: own span {spread([r[0] / LINE_MS for r in runs], '{:.3f}')} x "
                      f"the line, CPU {spread([r[1] * 100 for r in runs], '{:.2f}')} %; blocks on "
                      f"the wire {spread([r[2] / LINE_MS for r in runs], '{:.3f}')} x, CPU "
                      f"{spread([r[3] * 100 for r in runs], '{:.2f}')} %")
            print(f"  window / bare host over the blocks on the wire, pair by pair: CPU "
                  f"{spread(cpu_ratios, '{:.2f}')} x (target 1.5), block phase "
                  f"{spread(wire_ratios, '{:.3f}')} x (target 1.02)")
        if options.strace:
            out = os.path.join(session.dir, "strace")
            session.write_once(*attached(["strace", "-f", "-c", "-o", out, "-p",
                                          str(session.app.pid)]))
            print("system calls of the real window over one write:")
            with open(out) as f:
                sys.stdout.write(f.read())
            bare_out = os.path.join(session.dir, "strace-bare")
            session.bare_write(("strace", "-f", "-c", "-o", bare_out))
            print("system calls of the bare host over one write (from its start):")
            with open(bare_out) as f:
                sys.stdout.write(f.read())
        if options.perf:
            os.makedirs(options.perf, exist_ok=True)
            record = ["perf", "record", "-q", "-e", "cpu-clock", "-F", "20000", "--call-graph",
                      "dwarf"]
            window_data = os.path.abspath(os.path.join(options.perf, "window.data"))
            bare_data = os.path.abspath(os.path.join(options.perf, "bare.data"))
            print(describe("real window, perf", *session.write_once(
                *attached([*record, "-o", window_data, "-p", str(session.app.pid)]))))
            print(describe("bare host, perf", *session.bare_write((*record, "-o", bare_data))))
            print(f"perf report -i {window_data} --no-children --sort dso,sym")
    finally:
        session.down()


if __name__ == "__main__":
    main()
