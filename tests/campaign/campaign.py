#!/usr/bin/python3
"""A seeded fault campaign: grabador-cli against grabador-emulator, every claim checked.

Each step runs one command on one or more emulated programmers, with at most one fault, and
then compares what the command said (exit code, --json, messages, rescue files, output files)
with the truth: the chip each emulator saves when it is stopped. A model of every chip, with
flash semantics, says what each step should have done.

The same seed gives the same steps, files, faults and moments of faults: each step draws from
a generator of its own, seeded by (seed, step), so dropping steps while shrinking a finding
leaves the others as they were.
"""

import argparse
import fcntl
import json
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import zlib

CHIP = 262144
BANK = 16384
BLOCK = 32
FF = 0xFF

# The CLI's documented time limits (README, "Time limits"), and room for a loaded machine.
IDENTIFICATION_S = 3.0
ECHO_S = 2.0
BANK_S = 20 * 0.25
ACK_S = 2.0
SLACK_S = 2.5
LONGEST_WAIT_S = max(IDENTIFICATION_S, ECHO_S, BANK_S, ACK_S)
# A command that has not ended by then hangs.
HANG_S = 60.0

SIGNALS = {signal.SIGINT: "SIGINT", signal.SIGTERM: "SIGTERM", signal.SIGHUP: "SIGHUP"}


def sample_chip():
    """The emulator's --sample pattern: every bank a ramp of its own."""
    return bytearray((i // BANK + i % 251) & 0xFF for i in range(CHIP))


# ----------------------------------------------------------------------------- files


def ihex_record(kind, address, data):
    body = bytes([len(data), (address >> 8) & 0xFF, address & 0xFF, kind]) + bytes(data)
    return ":" + (body + bytes([(-sum(body)) & 0xFF])).hex().upper()


def write_ihex_own(path, given, rng):
    """Records of random lengths in random order, each behind its extended address record
    (segment or linear, both kinds in one file), lower case or CRLF now and then."""
    records = chunk_runs(given, rng, 32, 0x10000)
    rng.shuffle(records)
    lines = []
    current = None
    for address, data in records:
        upper = address >> 16
        if upper != current:
            if rng.random() < 0.5:
                lines.append(ihex_record(2, 0, [(upper << 12) >> 8 & 0xFF, 0]))
            else:
                lines.append(ihex_record(4, 0, [upper >> 8, upper & 0xFF]))
            current = upper
        lines.append(ihex_record(0, address & 0xFFFF, data))
    lines.append(":00000001FF")
    if rng.random() < 0.2:
        lines = [line.lower() for line in lines]
    ending = "\r\n" if rng.random() < 0.3 else "\n"
    with open(path, "w", newline="") as f:
        f.write(ending.join(lines) + ending)


def srec_line(kind, address, data, address_bytes):
    body = bytes([address_bytes + len(data) + 1]) + address.to_bytes(address_bytes, "big")
    body += bytes(data)
    return "S%d" % kind + (body + bytes([(~sum(body)) & 0xFF])).hex().upper()


def write_srec_own(path, given, rng):
    records = chunk_runs(given, rng, 32, None)
    rng.shuffle(records)
    highest = max(given) if given else 0
    kinds = [k for k, size in ((1, 2), (2, 3), (3, 4)) if highest < 1 << (8 * size)]
    kind = rng.choice(kinds)
    size = kind + 1
    lines = [srec_line(0, 0, b"campaign", 2)]
    lines += [srec_line(kind, a, d, size) for a, d in records]
    if len(records) <= 0xFFFF and rng.random() < 0.5:
        lines.append(srec_line(5, len(records), b"", 2))
    lines.append(srec_line(10 - kind, 0, b"", size))
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


def write_ihex_library(path, given, rng):
    from intelhex import IntelHex

    h = IntelHex()
    for address, value in given.items():
        h[address] = value
    h.write_hex_file(path, byte_count=rng.choice([16, 32]))


def write_with_srec_cat(path, given, rng):
    """The same data through srec_cat, from a HEX file of ours into S-records or HEX."""
    source = path + ".in.hex"
    write_ihex_own(source, given, rng)
    output = rng.choice(["-Motorola", "-Intel"])
    subprocess.run(["srec_cat", source, "-Intel", "-o", path, output,
                    "-Output_Block_Size", str(rng.choice([16, 32]))],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.unlink(source)


RECORD_WRITERS = {
    "ihex-own": write_ihex_own,
    "srec-own": write_srec_own,
    "ihex-intelhex": write_ihex_library,
    "srec_cat": write_with_srec_cat,
}


def chunk_runs(given, rng, longest, boundary):
    """The given bytes as (address, data) records of 1 to `longest` contiguous bytes."""
    records = []
    addresses = sorted(given)
    i = 0
    while i < len(addresses):
        start = addresses[i]
        length = rng.randint(1, longest)
        data = [given[start]]
        i += 1
        while (i < len(addresses) and addresses[i] == start + len(data) and len(data) < length
               and (boundary is None or addresses[i] % boundary != 0)):
            data.append(given[addresses[i]])
            i += 1
        records.append((start, data))
    return records


def parse_srec(text):
    data = {}
    for line in text.splitlines():
        line = line.strip()
        if not line or line[1] not in "123":
            continue
        size = int(line[1]) + 1
        raw = bytes.fromhex(line[2:])
        address = int.from_bytes(raw[1:1 + size], "big")
        for k, value in enumerate(raw[1 + size:-1]):
            data[address + k] = value
    return data


def parse_image(content, fmt, length):
    """The bytes of a file the CLI wrote, or None when they don't cover 0..length exactly."""
    if fmt == "bin":
        return bytes(content)
    if fmt == "ihex":
        from intelhex import IntelHex
        import io

        h = IntelHex()
        h.loadhex(io.StringIO(content.decode("ascii")))
        data = h.todict()
        data.pop("start_addr", None)
    else:
        data = parse_srec(content.decode("ascii"))
    if sorted(data) != list(range(length)):
        return None
    return bytes(data[i] for i in range(length))


# ----------------------------------------------------------------------------- operations
#
# A generator turns the step's own random numbers into a plan: the command's words, the file
# it takes (made at run time from the model of the chip), and what the chip should hold.


def pick_range(rng, kinds=("chip", "bank", "offset")):
    kind = rng.choice(kinds)
    if kind == "chip":
        return {"kind": "chip", "base": 0, "length": CHIP}
    if kind == "bank":
        bank = rng.randrange(16)
        return {"kind": "bank", "bank": bank, "base": bank * BANK, "length": BANK}
    base = rng.randrange(CHIP)
    length = min(CHIP - base, rng.choice([1, 31, 32, 33, 500, 4096, BANK, 40000]))
    return {"kind": "offset", "base": base, "length": length}


def range_words(r, with_length):
    if r["kind"] == "bank":
        return ["--bank", str(r["bank"])]
    if r["kind"] == "offset":
        words = ["--offset", rng_number(r["base"], r["base"] & 1)]
        return words + (["--length", rng_number(r["length"], r["length"] & 2)]
                        if with_length else [])
    return []


def rng_number(value, hexadecimal):
    return hex(value) if hexadecimal else str(value)


def request_read(rng):
    r = pick_range(rng)
    fmt = rng.choice(["bin", "ihex", "srec"])
    to_stdout = rng.random() < 0.2
    named = {"bin": ".bin", "ihex": rng.choice([".hex", ".ihx"]),
             "srec": rng.choice([".srec", ".s19", ".mot"])}[fmt]
    force = rng.random() < 0.3
    return {"op": "read", "range": r, "fmt": fmt, "stdout": to_stdout,
            "name": ("image.dat" if force else "image" + named), "force": force or to_stdout}


def request_blank(rng):
    return {"op": "blank", "range": pick_range(rng)}


def request_erase(rng):
    return {"op": "erase"}


def request_file(rng, op):
    r = pick_range(rng)
    source = rng.choice(["raw"] + list(RECORD_WRITERS) + (["project"] if op == "verify" else []))
    request = {"op": op, "range": r, "source": source, "seed": rng.getrandbits(32),
            "force": rng.random() < 0.3, "stdin": rng.random() < 0.15}
    if source == "raw":
        if r["kind"] == "offset":
            r["length"] = min(r["length"], 2048 if op == "write" else r["length"])
            request["pad"] = False
        else:
            request["pad"] = rng.random() < 0.3
    if op == "write":
        request["content"] = rng.choice(["fits", "fits", "random", "same"])
        request["erase"] = rng.random() < 0.5
    else:
        request["flips"] = rng.choice([0, 0, 1, 3, 12, 40])
    return request


def request_verify(rng):
    return request_file(rng, "verify")


def request_write(rng):
    return request_file(rng, "write")


OPERATIONS = {
    "read": (request_read, 3),
    "verify": (request_verify, 3),
    "write": (request_write, 4),
    "erase": (request_erase, 1),
    "blank": (request_blank, 2),
}


def given_bytes(request, chip, rng):
    """The bytes the file gives, by address within the range, made from the model."""
    r = request["range"]
    base, length = r["base"], r["length"]
    if request["source"] == "raw":
        size = length
        if request.get("pad"):
            size = rng.randint(1, length - 1)
        positions = range(size)
    else:
        positions = set()
        for _ in range(rng.randint(1, 6)):
            start = rng.randrange(length)
            positions.update(range(start, min(length, start + rng.randint(1, 700))))
        positions = sorted(positions)
    given = {}
    content = request.get("content", "same")
    for i in positions:
        now = chip[base + i]
        if content == "fits":
            given[i] = now & rng.getrandbits(8) if rng.random() < 0.3 else now
        elif content == "random":
            given[i] = rng.getrandbits(8)
        else:
            given[i] = now
    for _ in range(request.get("flips", 0)):
        if given:
            i = rng.choice(positions)
            given[i] ^= 1 << rng.randrange(8)
    return given


# ----------------------------------------------------------------------------- faults
#
# An injector gives the emulator's switches for the programmer it hits, and may act around
# the command (a signal, a holder of the port, an output target of its own).


def fault_none(rng, request):
    return {"name": "none"}


def emulator_fault(*switches):
    def make(rng, request):
        words = [w(rng) if callable(w) else w for w in switches]
        return {"name": switches[0].lstrip("-"), "switches": words}

    return make


def fault_signal(rng, request):
    sig = rng.choice(sorted(SIGNALS))
    return {"name": "signal", "signal": int(sig), "after_s": round(rng.uniform(0.0, 1.2), 3)}


def fault_unplug(rng, request):
    return {"name": "unplug-after", "switches": ["--unplug-after",
                                                 str(rng.choice([0, 5, 40, 300, 3000, 30000,
                                                                 rng.randrange(300000)]))]}


def fault_port_held(rng, request):
    return {"name": "port-held"}


def fault_output(rng, request):
    if request["op"] != "read" or request.get("stdout"):
        return {"name": "none"}
    return {"name": "output", "target": rng.choice(["read-only-file", "fifo", "read-only-folder",
                                                    "full-filesystem"])}


def fault_fifo_input(rng, request):
    if request["op"] not in ("verify", "write") or request.get("stdin"):
        return {"name": "none"}
    return {"name": "fifo-input"}


FAULTS = {
    "none": (fault_none, 12),
    "no-id": (emulator_fault("--no-id"), 1),
    "boots-on-open": (emulator_fault("--boots-on-open"), 1),
    "silent-after-select": (emulator_fault("--silent-after-select"), 1),
    "silent-after-read": (emulator_fault("--silent-after-read"), 1),
    "cut-bank": (emulator_fault("--cut-bank", lambda r: str(r.randrange(BANK))), 1),
    "ack-stop": (emulator_fault("--ack-stop", lambda r: str(r.randrange(512))), 2),
    "ack-delay": (emulator_fault("--ack-delay", lambda r: str(r.choice([1, 2]))), 1),
    "echo": (emulator_fault("--echo", lambda r: str(r.randrange(CHIP))), 1),
    "stray-write": (emulator_fault("--stray-write", lambda r: str(r.randrange(CHIP))), 1),
    "garbage": (emulator_fault("--insert-into-bank", lambda r: r.choice(["x", "DK 0\r\n",
                                                                          "\xff\x01"]),
                               "--insert-at", lambda r: str(r.choice([0, BANK // 2, BANK,
                                                                     r.randrange(BANK + 1)]))),
                1),
    "unplug": (fault_unplug, 3),
    "signal": (fault_signal, 3),
    "port-held": (fault_port_held, 1),
    "output": (fault_output, 2),
    "fifo-input": (fault_fifo_input, 1),
}


def weighted(rng, table):
    names = list(table)
    return rng.choices(names, weights=[table[n][1] for n in names])[0]


def make_step(seed, index):
    rng = random.Random("%s:%d" % (seed, index))
    op = weighted(rng, OPERATIONS)
    request = OPERATIONS[op][0](rng)
    request["json"] = rng.random() < 0.5
    request["programmers"] = 1 if rng.random() < 0.85 or request.get("stdin") or request.get("stdout") \
        else rng.choice([2, 3])
    if request.get("stdout"):
        request["json"] = False  # the image has standard output to itself
    if request["programmers"] > 1:
        request["json"] = True
        request["stdin"] = request["stdout"] = False
    fault = FAULTS[weighted(rng, FAULTS)][0](rng, request)
    return {"index": index, "request": request, "fault": fault, "seed": rng.getrandbits(32)}


# ----------------------------------------------------------------------------- running


class Emulator:
    """One grabador-emulator process, its chip loaded from a file and saved when stopped."""

    def __init__(self, program, folder, name, chip, switches):
        self.image = os.path.join(folder, name + ".before")
        self.saved = os.path.join(folder, name + ".after")
        self.link = os.path.join(folder, name)
        with open(self.image, "wb") as f:
            f.write(chip)
        self.received = []  # (monotonic seconds, byte count)
        self.process = subprocess.Popen(
            [program, "--image", self.image, "--save", self.saved, "--link", self.link,
             "--report-received"] + switches,
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.device = self.process.stdout.readline().strip()
        self.reader = threading.Thread(target=self.read_reports, daemon=True)
        self.reader.start()

    def read_reports(self):
        for line in self.process.stdout:
            match = re.match(r"received ms=([\d.]+) bytes=(\d+)", line)
            if match:
                self.received.append((float(match.group(1)) / 1000.0, int(match.group(2))))

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        self.process.wait(timeout=30)
        self.reader.join(timeout=5)
        with open(self.saved, "rb") as f:
            return bytearray(f.read())


class Campaign:
    def __init__(self, args):
        self.args = args
        self.root = tempfile.mkdtemp(prefix="grabador-campaign-")
        self.is_root = os.geteuid() == 0
        self.tmpfs = None
        self.unseen_strays = 0  # the documented limit: strays where no read-back looks

    def close(self):
        if self.tmpfs:
            subprocess.run(["umount", self.tmpfs], stderr=subprocess.DEVNULL)
        if not os.environ.get("CAMPAIGN_KEEP"):
            shutil.rmtree(self.root, ignore_errors=True)

    def full_filesystem(self):
        """A tiny tmpfs, filled up: only root can mount one."""
        if not self.is_root:
            return None
        if self.tmpfs is None:
            path = os.path.join(self.root, "full")
            os.mkdir(path)
            if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", path],
                              stderr=subprocess.DEVNULL).returncode != 0:
                self.is_root = False
                return None
            self.tmpfs = path
        for name in os.listdir(self.tmpfs):
            os.unlink(os.path.join(self.tmpfs, name))
        with open(os.path.join(self.tmpfs, "filler"), "wb") as f:
            try:
                f.write(bytes(64 * 1024 - 2048))
            except OSError:
                pass
        return self.tmpfs

    # A sequence of steps from the initial chips; the findings of its last step only
    # when `last_only`, else of every step.
    def run(self, steps, log, last_only=False):
        chips = [sample_chip() for _ in range(3)]
        state = {"last_read": None}
        findings = []
        for n, step in enumerate(steps):
            found = self.run_step(step, chips, state, log)
            if not last_only or n == len(steps) - 1:
                findings += [(step["index"], kind, text) for kind, text in found]
        return findings

    def run_step(self, step, chips, state, log):
        request, fault = step["request"], step["fault"]
        rng = random.Random(step["seed"])
        folder = os.path.join(self.root, "step")
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(os.path.join(folder, "tmp"))
        os.makedirs(os.path.join(folder, "out"))
        count = request["programmers"]
        before = [bytes(chips[i]) for i in range(count)]
        plan = {"findings": [], "words": []}

        # The file for verify and write, from the first chip's model.
        file_path, given, fmt = None, None, None
        if request["op"] in ("verify", "write"):
            file_path, given, fmt = self.make_file(request, before[0], rng, folder, state)
            if file_path is None:
                return []
        base = request.get("range", {}).get("base", 0)

        faulted = count - 1  # the last programmer takes the fault
        emulators = []
        for i in range(count):
            switches = fault.get("switches", []) if i == faulted else []
            emulators.append(Emulator(self.args.emulator, folder, "prog%d" % i,
                                      before[i], switches))

        words = [self.args.cli]
        for e in emulators:
            words += ["--port", e.link]
        if request["json"]:
            words.append("--json")
        words += self.command_words(request, folder, file_path, fmt)
        output_target = None
        if request["op"] == "read" and not request["stdout"]:
            output_target = self.prepare_output(fault, request, folder, words, count)
            if output_target is None:
                return []
        fifo = None
        if fault["name"] == "fifo-input":
            fifo = os.path.join(folder, "input.fifo")
            os.mkfifo(fifo)
            words[words.index(file_path)] = fifo
        holder = None
        if fault["name"] == "port-held":
            holder = os.open(emulators[faulted].link, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
            fcntl.flock(holder, fcntl.LOCK_EX)

        out_listing = sorted(os.listdir(os.path.dirname(output_target))) \
            if output_target else None
        target_before = read_or_none(output_target) if output_target else None
        env = dict(os.environ, TMPDIR=os.path.join(folder, "tmp"), LC_ALL="C.UTF-8")
        env.pop("GRABADOR_PORTS", None)
        stdin = open(file_path, "rb") if request.get("stdin") else subprocess.DEVNULL
        step["command"] = " ".join(["grabador-cli"] + [
            os.path.relpath(w, folder) if w.startswith(folder) else w for w in words[1:]])
        log(step, words, fault)
        started = time.monotonic()
        # A group of its own, so a hung command goes with its children; a stop signal goes to
        # the command alone, as `kill` sends it.
        process = subprocess.Popen(words, stdin=stdin, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, env=env, cwd=folder,
                                   start_new_session=True)
        signal_at = None
        if fault["name"] == "signal":
            try:
                process.wait(timeout=fault["after_s"])
            except subprocess.TimeoutExpired:
                process.send_signal(fault["signal"])
                signal_at = time.monotonic()
        try:
            stdout, stderr = process.communicate(timeout=HANG_S)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            stdout, stderr = process.communicate()
            plan["findings"].append(("hang", "no end after %.0f s" % HANG_S))
        ended = time.monotonic()
        if stdin is not subprocess.DEVNULL:
            stdin.close()
        if holder is not None:
            os.close(holder)
        truths = [e.stop() for e in emulators]
        code = process.returncode

        result = Outcome(self, request, fault, code, stdout, stderr, before, truths, given, base,
                         emulators, started, ended, signal_at, folder, faulted)
        result.output_target, result.target_before = output_target, target_before
        result.hung = bool(plan["findings"])
        result.out_listing = out_listing
        result.check()
        for i in range(count):
            chips[i][:] = truths[i]
        if request["op"] == "read" and code == 0 and output_target and not fault.get("target") \
                and count == 1:
            keep = os.path.join(self.root, "last-read" + os.path.splitext(output_target)[1])
            shutil.copyfile(output_target, keep)
            state["last_read"] = {"path": keep, "range": request["range"],
                                  "fmt": request["fmt"] if request["force"] else None}
        found = plan["findings"] + result.findings
        if self.args.verbose:
            print("        exit %s; stderr:\n          %s" % (code, "\n          ".join(
                stderr.decode("utf-8", "replace").splitlines())), flush=True)
        # A range write reads back whole the banks under its range: a byte programmed there
        # must fail it, one programmed into another bank goes unseen, as documented.
        if fault["name"] == "stray-write" and found and \
                all(k == "success-wrong-chip" for k, _ in found):
            if result.stray_beyond_read_back(int(fault["switches"][1])):
                self.unseen_strays += 1
                found = []
            else:
                found = [("stray-write-outside-range-unnoticed", t) for _, t in found]
        # What the command said, for the reader of a finding.
        said = (stderr.decode("utf-8", "replace").strip().splitlines() or [""])[-3:]
        return [(kind, text + "\n      exit %s; stderr ends: %s" % (code, " / ".join(said)))
                for kind, text in found]

    def make_file(self, request, chip, rng, folder, state):
        r = request["range"]
        if request["source"] == "project":
            last = state["last_read"]
            if last is None:
                return None, None, None
            request["range"] = r = last["range"]
            with open(last["path"], "rb") as f:
                content = f.read()
            fmt = last["fmt"] or format_of_name(last["path"])
            data = parse_image(content, fmt, r["length"])
            given = {i: v for i, v in enumerate(data)}
            path = os.path.join(folder, "project" + os.path.splitext(last["path"])[1])
            shutil.copyfile(last["path"], path)
            return path, given, (fmt if last["fmt"] else None)
        given = given_bytes(request, chip, rng)
        if request["source"] == "raw":
            path = os.path.join(folder, "file.bin")
            with open(path, "wb") as f:
                f.write(bytes(given[i] for i in range(len(given))))
            if request.get("pad"):
                given.update({i: FF for i in range(len(given), r["length"])})
            return path, given, "bin" if request["force"] else None
        path = os.path.join(folder, "file.rec")
        RECORD_WRITERS[request["source"]](path, given, rng)
        with open(path, "rb") as f:
            fmt = "srec" if f.read(1) == b"S" else "ihex"
        return path, given, fmt if request["force"] else None

    def command_words(self, request, folder, file_path, fmt):
        op = request["op"]
        words = [op]
        if op == "read":
            words += range_words(request["range"], True)
            if request["force"]:
                words += ["--format", request["fmt"]]
            words += ["-o", "-" if request["stdout"] else "OUTPUT"]
        elif op == "blank":
            words += range_words(request["range"], True)
        elif op == "erase":
            words.append("--yes")
        else:
            words += range_words(request["range"], False)
            if fmt:
                words += ["--format", fmt]
            if request.get("pad"):
                words.append("--pad")
            words.append("-" if request.get("stdin") else file_path)
            if op == "write":
                words.append("--yes")
                if request["erase"]:
                    words.append("--erase")
        return words

    def prepare_output(self, fault, request, folder, words, count):
        out = os.path.join(folder, "out")
        name = request["name"]
        if count > 1:
            stem, ext = os.path.splitext(name)
            name = stem + "-{port}" + ext
        target = os.path.join(out, name)
        kind = fault.get("target")
        if kind == "read-only-file":
            with open(target, "wb") as f:
                f.write(b"kept as it was\n")
            os.chmod(target, 0o444)
        elif kind == "fifo":
            os.mkfifo(target)
        elif kind == "read-only-folder":
            os.chmod(out, 0o555)
        elif kind == "full-filesystem":
            full = self.full_filesystem()
            if full is None:
                return None
            target = os.path.join(full, name)
        words[words.index("OUTPUT")] = target
        return target


def read_or_none(path):
    """A regular file's bytes; None for anything else (opening a FIFO would wait for a writer)."""
    if not os.path.isfile(path):
        return None
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return None


def format_of_name(path):
    ext = os.path.splitext(path)[1]
    if ext in (".hex", ".ihx", ".ihex"):
        return "ihex"
    if ext in (".srec", ".s19", ".s28", ".s37", ".mot"):
        return "srec"
    return "bin"


# ----------------------------------------------------------------------------- the oracle


class Outcome:
    """What one step did, and every claim of it checked against the chips."""

    def __init__(self, campaign, request, fault, code, stdout, stderr, before, truths, given, base,
                 emulators, started, ended, signal_at, folder, faulted):
        self.__dict__.update(locals())
        del self.__dict__["self"]
        self.findings = []
        self.claims = 0
        # What {port} becomes in a file name: the name given, as the JSON tells it.
        self.port_names = [os.path.basename(e.link) for e in emulators]

    def claim(self, holds, kind, text):
        self.claims += 1
        Campaign.claims_checked = getattr(Campaign, "claims_checked", 0) + 1
        if not holds:
            self.findings.append((kind, text))

    # What the chip should hold if the command does all it should.
    def intended(self, chip):
        op = self.request["op"]
        if op == "erase":
            return bytes([FF]) * CHIP
        if op != "write":
            return bytes(chip)
        target = bytearray(chip)
        if self.request["range"]["kind"] == "chip":
            target = bytearray([FF]) * CHIP
        for i, v in self.given.items():
            target[self.base + i] = v
        return bytes(target)

    # The range a write works on: an offset alone runs as far as the file's data.
    def written_range(self):
        r = self.request["range"]
        size = max(self.given) + 1 if r["kind"] == "offset" else r["length"]
        return r["base"], r["base"] + size

    # Whether the stray byte alone is wrong, in a bank that a write in place did not read back.
    def stray_beyond_read_back(self, stray):
        if self.request["op"] != "write" or self.request["range"]["kind"] == "chip" or \
                self.needs_erase(self.before[self.faulted]):
            return False
        first, end = self.written_range()
        wrong = [[a for a in range(CHIP) if t[a] != w[a]]
                 for t, w in zip(self.truths, map(self.intended, self.before))]
        return not first // BANK <= stray // BANK <= (end - 1) // BANK and \
            wrong[self.faulted] == [stray] and all(not w for w in wrong[:self.faulted])

    def needs_erase(self, chip):
        return any(chip[self.base + i] & v != v for i, v in self.given.items())

    # The exit code of a command that met no fault.
    def expected_code(self, chip):
        op = self.request["op"]
        if op == "verify":
            return 0 if all(chip[self.base + i] == v for i, v in self.given.items()) else 1
        if op == "blank":
            r = self.request["range"]
            return 0 if all(b == FF for b in chip[r["base"]:r["base"] + r["length"]]) else 1
        if op == "write" and self.request["range"]["kind"] != "chip" and self.needs_erase(chip) \
                and not self.request["erase"]:
            return 2
        return 0

    def check(self):
        reports = self.reports()
        codes = [r[0] for r in reports]
        if self.hung:
            return
        sent = self.fault.get("signal") if self.signal_at is not None else None
        # A signal before the program set its handlers ends it by the signal, as a shell sees
        # 128 + n, with nothing sent: no claim is broken. Later, the handler must answer it.
        started = any(e.received for e in self.emulators)
        self.claim(self.code is None or self.code >= 0 or -self.code != sent or not started,
                   "killed-by-signal",
                   "the stop signal %s ended the process instead of its handler" % sent)
        self.claim(self.code is None or self.code >= 0 or -self.code == sent, "crash",
                   "the process died of signal %s" % (-self.code if self.code else None))
        self.check_json()
        for i, (code, report, messages) in enumerate(reports):
            self.check_programmer(i, code, report, messages)
        if self.request["programmers"] > 1 and self.code is not None and self.code >= 0:
            worst = 0 if all(c == 0 for c in codes) else max(c or 0 for c in codes)
            # A stop signal to the run ends it with 128 + the signal, whatever the children did.
            stopped = 128 + self.fault["signal"] if self.signal_at is not None else worst
            self.claim(self.code in (worst, stopped), "fleet-exit-code",
                       "exit %d, the programmers' codes %s" % (self.code, codes))
        self.check_timing()

    # (exit code, --json report or None, messages) for each programmer.
    def reports(self):
        text = self.stderr.decode("utf-8", "replace")
        if self.request["programmers"] == 1:
            report = self.json_object()
            messages = report["messages"] if report else text.splitlines()
            return [(self.code, report, messages + text.splitlines())]
        rounds = self.rounds()
        if self.code is not None and self.code < 0 and not any("programmers" in r for r in rounds):
            # Ended by a signal before any round's JSON (a stop signal before the handlers were
            # set, before any child): the crash and killed-by-signal claims judge that end, and
            # it is every programmer's result, as with one.
            return [(self.code, None, text.splitlines()) for _ in self.emulators]
        if self.code == 2 and not any("programmers" in r for r in rounds):
            # Refused before its first round (the file checked once, for all): every
            # programmer's result is that refusal.
            return [(self.code, None, text.splitlines()) for _ in self.emulators]
        found = []
        for i, e in enumerate(self.emulators):
            entry = None
            for p in rounds[0].get("programmers", []) if rounds else []:
                if p.get("device") in (e.link, e.device):
                    entry = p
            if entry is None:
                found.append((None, None, []))
                continue
            report = entry.get("report") or None
            self.port_names[i] = entry.get("port", self.port_names[i])
            found.append((entry["exitCode"], report, entry.get("messages", [])))
        return found

    # The JSON of a run on several programmers: a line a round, or the one object of a run
    # refused before its first round.
    def rounds(self):
        lines = [l for l in self.stdout.decode("utf-8", "replace").splitlines() if l.startswith("{")]
        try:
            return [json.loads(l) for l in lines]
        except ValueError:
            whole = self.json_object()
            return [whole] if whole else []

    def json_object(self):
        if not self.request["json"]:
            return None
        try:
            return json.loads(self.stdout.decode("utf-8"))
        except ValueError:
            return None

    def check_json(self):
        if not self.request["json"] or self.code is None or self.code < 0:
            return
        if self.request["programmers"] == 1:
            report = self.json_object()
            self.claim(report is not None, "json-unreadable", "stdout is no JSON object")
            if report:
                self.claim(report.get("exitCode") == self.code, "json-exit-code",
                           "exitCode %s, exit %d" % (report.get("exitCode"), self.code))
        else:
            rounds = self.rounds()
            ok = len(rounds) == 1 and rounds[0].get("exitCode") == self.code
            self.claim(ok, "json-exit-code", "the round's JSON line and exit %d" % self.code)

    def allowed_codes(self, chip, i):
        expected = self.expected_code(chip)
        name = self.fault["name"]
        # A stop signal reaches every programmer's child through the parent.
        if name == "signal":
            return {expected, 128 + self.fault["signal"]}
        # The input file is every programmer's, and an output that can't be written refuses
        # the whole run before its first round.
        if name in ("fifo-input", "output") and self.request["programmers"] > 1:
            return {expected, 2}
        if i != self.faulted:
            return {expected}
        if name in ("none", "boots-on-open", "ack-delay"):
            return {expected}
        if name in ("no-id", "port-held"):
            return {3}
        if name in ("output", "fifo-input"):
            return {expected, 2}
        if name == "stray-write":
            return {expected, 1}
        # Every bank comes with bytes slipped in: the first one read is refused, and only an
        # erase reads none.
        if name == "insert-into-bank":
            return {expected} if self.request["op"] == "erase" else {4}
        return {expected, 1, 3, 4}

    def check_programmer(self, i, code, report, messages):
        before, truth = self.before[i], self.truths[i]
        op = self.request["op"]
        where = "programmer %d" % i
        if code is None or code < 0:
            self.claim(code is not None, "no-result", where + " has no result")
            return
        intended = self.intended(before)
        refused_srec = code == 2 and any("without an end record" in m for m in messages)
        self.claim(not refused_srec or self.expected_code(before) == 2, "srec-no-end-refused",
                   where + ": an S-record file without an end record was refused")
        self.claim(refused_srec or code in self.allowed_codes(before, i), "exit-code",
                   "%s: exit %d, expected one of %s" % (where, code,
                                                        sorted(self.allowed_codes(before, i))))
        if report is not None and self.request["programmers"] > 1:
            self.claim(report.get("exitCode") == code, "json-exit-code",
                       "%s: report exitCode %s, exit %d" % (where, report.get("exitCode"), code))
        if op in ("read", "verify", "blank"):
            self.claim(truth == before, "read-changed-chip",
                       "%s: %s changed %d bytes" % (where, op, count_changes(before, truth)))
        if code == 0:
            self.claim(truth == intended, "success-wrong-chip",
                       "%s: exit 0, %d bytes differ from the intended chip%s" % (
                           where, count_changes(intended, truth), first_change(intended, truth)))
            if op == "read":
                self.check_output(i, truth)
        elif code == 1:
            self.check_differences(i, report, messages, before, truth, intended)
        else:
            self.check_failure(i, code, report, messages, before, truth, intended)
        if report is not None and report.get("chipErased") is False:
            # Without an erase, flash only loses bits.
            self.claim(all(t & ~b & 0xFF == 0 for t, b in zip(truth, before)),
                       "json-chip-erased-false", where + ": chipErased false, yet bits were set")
        if op == "read" and code != 0:
            self.check_no_output_left(i)
        if self.fault["name"] == "insert-into-bank" and i == self.faulted and code == 4:
            said = (report or {}).get("error") or {}
            self.claim(said.get("kind") == "bank-too-long" if report is not None else
                       any("more bytes than a bank holds" in m for m in messages),
                       "long-bank-not-named", "%s: exit 4 without the bank-too-long refusal: %s"
                       % (where, said or messages[-1:]))
        self.check_rescue_files(i, code, report, messages, intended)

    def check_output(self, i, truth):
        r = self.request["range"]
        expected = bytes(truth[r["base"]:r["base"] + r["length"]])
        fmt = self.request["fmt"] if self.request["force"] else format_of_name(self.request["name"])
        if self.request["stdout"]:
            content = self.stdout
        else:
            target = self.output_target
            if self.request["programmers"] > 1:
                target = target.replace("{port}", self.port_names[i])
            if self.fault.get("target") == "fifo" and not os.path.isfile(target):
                self.claim(False, "fifo-output-taken", "read -o FIFO said it succeeded")
                return
            content = read_or_none(target)
        try:
            data = parse_image(content, fmt, r["length"]) if content is not None else None
        except (ValueError, UnicodeDecodeError):
            data = None
        self.claim(data == expected, "output-wrong",
                   "programmer %d: the %s output is not the chip's %d bytes" % (
                       i, fmt, r["length"]))

    def check_no_output_left(self, i):
        if self.request["stdout"] or not self.output_target:
            return
        if self.request["programmers"] > 1:
            # The others may have read their chips: only this one's file must not be there.
            own = self.output_target.replace("{port}", self.port_names[i])
            self.claim(not os.path.lexists(own), "output-left",
                       "programmer %d: a failed read left %s" % (i, os.path.basename(own)))
            return
        folder = os.path.dirname(self.output_target)
        now = sorted(os.listdir(folder))
        self.claim(now == self.out_listing, "output-left",
                   "a failed read left %s in the output folder" % (set(now) ^
                                                                    set(self.out_listing)))
        if self.target_before is not None:
            self.claim(read_or_none(self.output_target) == self.target_before, "output-changed",
                       "a failed read changed the existing target")

    def check_differences(self, i, report, messages, before, truth, intended):
        op = self.request["op"]
        where = "programmer %d" % i
        if op == "blank":
            r = self.request["range"]
            non_blank = [a for a in range(r["base"], r["base"] + r["length"]) if truth[a] != FF]
            self.claim(bool(non_blank), "blank-false-difference", where + ": blank said 1")
            if report and report.get("blankCheck"):
                check = report["blankCheck"]
                self.claim(check.get("nonBlankBytes") == len(non_blank) and
                           check.get("firstNonBlank") == (non_blank[0] if non_blank else None),
                           "blank-report-wrong", "%s: %s, truth %d from %s" % (
                               where, check, len(non_blank), non_blank[:1]))
            return
        if op == "verify":
            compared = {self.base + a: v for a, v in self.given.items()}
            section = "comparison"
        elif op == "write":
            rewritten = (self.request["range"]["kind"] == "chip" or (report or {}).get("chipErased")
                         or self.request["erase"] and self.needs_erase(before))
            if self.request["range"]["kind"] == "chip" or rewritten:
                compared = {a: intended[a] for a in range(CHIP)}
            else:
                r = (report or {}).get("range") or self.request["range"]
                compared = {a: intended[a] for a in range(r["base"], r["base"] + r["length"])}
            section = "readBack"
            if rewritten and self.request["range"]["kind"] != "chip":
                self.claim(self.rescue_named(report, messages) is not None,
                           "differs-after-erase-no-rescue",
                           where + ": a rewrite's read-back differs after the erase and no "
                                   "rescue file is named")
        else:
            self.claim(False, "exit-code", "%s: %s exited 1" % (where, op))
            return
        differing = [a for a in sorted(compared) if truth[a] != compared[a]]
        # A write in place reads back the rest of its banks too: they must be as they were.
        outside = []
        if op == "write" and not rewritten:
            first, end = self.written_range()
            outside = [a for a in range(first // BANK * BANK, ((end - 1) // BANK + 1) * BANK)
                       if not first <= a < end and truth[a] != intended[a]]
            told = (report or {}).get("outsideRange")
            self.claim(told is None or (told.get("differingBytes") == len(outside) and [
                d["address"] for d in told.get("firstDifferences", [])] == outside[:10]),
                "outside-differences", "%s: outside the range reported %s, truly %s" % (
                    where, told and told.get("differingBytes"), outside[:10]))
        self.claim(bool(differing or outside), "false-difference",
                   where + ": exit 1 with no difference")
        section = (report or {}).get(section)
        if section:
            self.claim(section.get("differingBytes") == len(differing), "difference-count",
                       "%s: reported %s differing bytes, truly %d" % (
                           where, section.get("differingBytes"), len(differing)))
            shown = [d["address"] for d in section.get("firstDifferences", [])]
            self.claim(shown == differing[:10], "difference-addresses",
                       "%s: first differences %s, truly %s" % (where, shown, differing[:10]))
            runs = runs_of(differing)
            got = [(x["first"], x["last"]) for x in section.get("differingRanges", [])]
            self.claim(got == runs[:10] and section.get("moreRanges") == len(runs[:]) - len(
                runs[:10]), "difference-ranges", "%s: ranges %s, truly %s" % (where, got,
                                                                               runs[:10]))
            chip_bytes = bytes(truth[a] for a in sorted(compared))
            self.claim(section.get("chipCrc32") == zlib.crc32(chip_bytes) and
                       section.get("bytesCompared") == len(compared), "checksum-wrong",
                       "%s: the chip's CRC-32 0x%08X over %s bytes, truly 0x%08X over %d" % (
                           where, section.get("chipCrc32", 0), section.get("bytesCompared"),
                           zlib.crc32(chip_bytes), len(compared)))
        elif not self.request["json"]:
            text = self.stdout.decode("utf-8", "replace")
            match = re.search(r"differing bytes: (\d+)", text)
            self.claim(match is not None and int(match.group(1)) == len(differing),
                       "difference-count", "%s: printed %s, truly %d" % (
                           where, match.group(0) if match else None, len(differing)))

    def rescue_named(self, report, messages):
        if report and report.get("rescueFile"):
            return report["rescueFile"]
        for line in messages:
            match = re.search(r"saved in (\S+?):", line)
            if match:
                return match.group(1)
        return None

    def check_failure(self, i, code, report, messages, before, truth, intended):
        where = "programmer %d" % i
        op = self.request["op"]
        text = "\n".join(messages)
        changed = truth != before
        if op in ("read", "verify", "blank"):
            return
        r = self.request.get("range", {"base": 0, "length": CHIP})
        outside_same = truth[:r["base"]] == before[:r["base"]] and \
            truth[r["base"] + r["length"]:] == before[r["base"] + r["length"]:]
        erased_shape = all(t == FF or t == w for t, w in zip(truth, intended))
        # Flash in a range partly written: each byte as it was or as intended.
        partial_shape = all(t == b or t == w for t, b, w in zip(truth, before, intended))
        if "the rest of the chip is unchanged" in text:
            self.claim(outside_same and partial_shape, "said-rest-unchanged-but-changed",
                       where + ": bytes outside the range changed, or inside it became neither "
                               "what they were nor what the file gives")
        elif "the chip is unchanged" in text or "did not reach the programmer" in text:
            self.claim(not changed, "said-unchanged-but-changed",
                       "%s: said unchanged, %d bytes changed%s" % (
                           where, count_changes(before, truth), first_change(before, truth)))
        elif op == "erase" and "after the erase" in text:
            self.claim(not changed or truth == intended, "erase-half-done",
                       where + ": the chip is neither as it was nor erased")
        elif "is written but not verified" in text:
            self.claim(truth == intended, "said-written-but-not",
                       "%s: %d bytes differ from the intended chip" % (
                           where, count_changes(intended, truth)))
        elif "the chip was erased" in text or "the chip is most likely erased" in text:
            self.claim(erased_shape, "said-erased-but-not",
                       "%s: said erased, yet %d bytes are neither 0xFF nor intended" % (
                           where, sum(1 for t, w in zip(truth, intended) if t != FF and t != w)))
        elif "may have been erased" in text or "may be partly written" in text:
            pass
        else:
            self.claim(not changed, "silent-change",
                       "%s: exit %d changed %d bytes, and no message says what the chip holds"
                       % (where, code, count_changes(before, truth)))
        # Bytes lost: erased outside the file's data with no copy of what was there.
        lost = any(t == FF and b != FF and w != FF for t, b, w in zip(truth, before, intended))
        whole_from_file = r.get("kind") == "chip" and not self.request.get("stdin")
        if op == "write" and lost and not whole_from_file:
            self.claim(self.rescue_named(report, messages) is not None, "erased-no-rescue",
                       where + ": the chip lost bytes to an erase and no rescue file is named")

    def check_rescue_files(self, i, code, report, messages, intended):
        named = self.rescue_named(report, messages)
        if named is None:
            return
        content = read_or_none(named)
        self.claim(content == intended, "rescue-wrong",
                   "programmer %d: the rescue file %s does not hold the intended chip" % (
                       i, named))

    def check_timing(self):
        # From the command's start, through every run of bytes any programmer got, to its
        # end: no wait longer than the longest documented limit.
        name = self.fault["name"]
        limit = {"silent-after-select": ECHO_S, "ack-stop": ACK_S,
                 "silent-after-read": BANK_S, "cut-bank": BANK_S,
                 "no-id": IDENTIFICATION_S}.get(name, LONGEST_WAIT_S)
        moments = [self.started] + sorted(t for e in self.emulators for t, _ in e.received)
        moments = [t for t in moments if t >= self.started] + [self.ended]
        longest = max(b - a for a, b in zip(moments, moments[1:]))
        tail = moments[-1] - moments[-2]
        self.claim(longest <= LONGEST_WAIT_S + SLACK_S and tail <= limit + SLACK_S,
                   "wait-too-long", "a wait of %.2f s (%.2f s at the end), limit %.1f s" % (
                       longest, tail, limit))
        if self.signal_at is not None:
            late = sum(n for e in self.emulators for t, n in e.received
                       if t > self.signal_at + 0.05)
            # What was in flight may still arrive: a selection, a block's command and its 32
            # bytes, read late by a busy emulator.
            self.claim(late <= len("DI 262143\r\n") + len("X \n") + BLOCK, "sent-after-stop",
                       "%d bytes sent after the stop signal" % late)


def count_changes(a, b):
    return sum(1 for x, y in zip(a, b) if x != y)


def first_change(a, b):
    for k, (x, y) in enumerate(zip(a, b)):
        if x != y:
            return " (first at 0x%05X: 0x%02X, truth 0x%02X)" % (k, x, y)
    return ""


def runs_of(addresses):
    runs = []
    for a in addresses:
        if runs and runs[-1][1] == a - 1:
            runs[-1] = (runs[-1][0], a)
        else:
            runs.append((a, a))
    return runs


# ----------------------------------------------------------------------------- shrinking


def describe(step, cli=None):
    request, fault = step["request"], step["fault"]
    parts = ["#%d" % step["index"], request["op"]]
    for key in ("range", "source", "fmt", "content", "erase", "pad", "stdin", "stdout", "json",
                "flips", "programmers"):
        if key in request and request[key] not in (None, False):
            value = request[key]
            if key == "range":
                value = "%s@0x%X+%d" % (value["kind"], value["base"], value["length"])
            parts.append("%s=%s" % (key, value))
    fault_text = fault["name"]
    if fault.get("switches"):
        fault_text = " ".join(fault["switches"])
    elif fault["name"] == "signal":
        fault_text = "%s after %.3f s" % (SIGNALS[fault["signal"]], fault["after_s"])
    elif fault.get("target"):
        fault_text = "output " + fault["target"]
    text = " ".join(str(p) for p in parts) + "  | fault: " + fault_text
    if step.get("command"):
        text += "\n        $ " + step["command"]
    return text


def shrink(campaign, steps, index, kind, budget_s):
    """The fewest steps, with the fewest faults, whose last step still shows `kind`."""
    deadline = time.monotonic() + budget_s
    quiet = lambda *a: None

    def fails(sequence):
        return any(k == kind for _, k, _ in campaign.run(sequence, quiet, last_only=True))

    sequence = [s for s in steps if s["index"] <= index]
    if fails(sequence[-1:]):
        sequence = sequence[-1:]
    k = 0
    while k < len(sequence) - 1 and time.monotonic() < deadline:
        trial = sequence[:k] + sequence[k + 1:]
        if fails(trial):
            sequence = trial
        else:
            k += 1
    for k, step in enumerate(sequence):
        if time.monotonic() >= deadline:
            break
        if step["fault"]["name"] != "none":
            trial = list(sequence)
            trial[k] = dict(step, fault={"name": "none"})
            if fails(trial):
                sequence = trial
    return sequence


# ----------------------------------------------------------------------------- main


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cli", required=True)
    parser.add_argument("--emulator", required=True)
    parser.add_argument("--seed", default="1")
    parser.add_argument("--steps", type=int, default=40)
    parser.add_argument("--minutes", type=float, default=None,
                        help="run steps until this much time has gone (overrides --steps)")
    parser.add_argument("--expect", default="",
                        help="finding kinds that don't fail the run, comma-separated")
    parser.add_argument("--shrink-seconds", type=float, default=120)
    parser.add_argument("--only", default="",
                        help="run only these steps of the seed, comma-separated, from the "
                             "sample chips (to replay a shrunk sequence)")
    parser.add_argument("--verbose", action="store_true")
    args = parser.parse_args()
    args.cli, args.emulator = os.path.abspath(args.cli), os.path.abspath(args.emulator)
    # The command line leaves a stop signal ignored from its start ignored (nohup, a shell's
    # background job), so the commands must start with the signals at their default, or the
    # campaign's signal faults would change nothing. Exec resets a handler to the default; a
    # handler of the script's own for the hangup lets the script outlive one.
    signal.signal(signal.SIGHUP, lambda number, frame: None)
    if signal.getsignal(signal.SIGINT) == signal.SIG_IGN:
        signal.signal(signal.SIGINT, signal.default_int_handler)
    if signal.getsignal(signal.SIGTERM) == signal.SIG_IGN:
        signal.signal(signal.SIGTERM, signal.SIG_DFL)
    expected = {k for k in args.expect.split(",") if k}

    campaign = Campaign(args)
    started = time.monotonic()
    steps, findings, faults = [], [], {}

    def log(step, words, fault):
        if args.verbose:
            print(describe(step), flush=True)

    try:
        chips = [sample_chip() for _ in range(3)]
        state = {"last_read": None}
        only = [int(n) for n in args.only.split(",") if n]
        n = 0
        while (n < (len(only) if only else args.steps) if args.minutes is None
               else time.monotonic() - started < args.minutes * 60):
            index = only[n] if only else n
            n += 1
            step = make_step(args.seed, index)
            steps.append(step)
            faults[step["fault"]["name"]] = faults.get(step["fault"]["name"], 0) + 1
            for kind, text in campaign.run_step(step, chips, state, log):
                findings.append((index, kind, text))
                print("step %d: %s: %s" % (index, kind, text), flush=True)
        kinds = {}
        for _, kind, _ in findings:
            kinds[kind] = kinds.get(kind, 0) + 1
        print("seed %s: %d steps, faults %s, %d claims checked, findings %s" % (
            args.seed, len(steps), dict(sorted(faults.items())),
            getattr(Campaign, "claims_checked", 0), dict(sorted(kinds.items())) or "none"))
        print("seed %s: %d strays into a bank the write did not read back (a documented limit, "
              "not a finding)" % (args.seed, campaign.unseen_strays))
        failed = False
        shrunk = set()
        for index, kind, text in findings:
            if kind in shrunk:
                continue
            shrunk.add(kind)
            known = kind in expected
            failed |= not known
            smallest = shrink(campaign, steps, index, kind, args.shrink_seconds)
            print("\n%s finding (seed %s, step %d): %s: %s" % (
                "known" if known else "NEW", args.seed, index, kind, text))
            print("  smallest sequence found (%d of %d steps), from the sample chips:" % (
                len(smallest), index + 1))
            for step in smallest:
                print("    " + describe(step))
        return 1 if failed else 0
    finally:
        campaign.close()


if __name__ == "__main__":
    sys.exit(main())
