#!/usr/bin/env python3
"""The demo of the tool's main job, started by scripts/demo (see HELP); not part of the product."""

import argparse
import collections
import json
import os
import random
import re
import resource
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

HELP = """Updates the firmware of simulated devices with `tavrine --batch`: builds the tool and the
simulated devices if needed, starts them with a simulated update service on 127.0.0.1, writes a
CSV task file, runs the tool once and prints what a user would look at: each device's result and
the totals. A few devices are faulty on purpose; the demo exits 0 when every device ended as
expected of it, 1 otherwise. Everything it starts is stopped on exit, on Ctrl-C and on SIGTERM.
The build folder is "build" (or $TAVRINE_BUILD_DIR); the run's full log stays in /tmp."""
SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
LINE = re.compile(r"^\d\d\.\d\d\.\d{4}, \d\d:\d\d:\d\d \| (.*?): (.*)$")
# Devices to an address block 127.R.X.1 to 127.R.X.250; a larger fleet takes several blocks.
BLOCK = 250
MAX_DEVICES = BLOCK * 249
# Open files: devsim holds a listening socket and a search socket for each of its devices, and
# each device it serves takes one more for the tool's connection; a few more serve the process
# itself (standard streams, its threads' wake-ups, the control port). A fleet beyond what one
# process may open under the hard limit (ulimit -Hn) is spread over several devsim processes.
DESCRIPTORS_PER_DEVICE = 3
DESCRIPTORS_PER_SIMULATOR = 64
MAX_SIMULATORS = 16
# devsim starts its devices before it prints its first line: the wait grows with their number.
START_SECONDS = 30
START_SECONDS_PER_DEVICE = 0.01
# How often a simulated device reports its install, and how the tool names a device it gave up
# on for its silence.
PROGRESS_INTERVAL_MS = 20
SILENCE = re.compile(r"no answer within ([0-9.]+) s after the upload")

# Hardware kinds and what the service offers them. Versions in the devices' own words.
KINDS = [
    {"hardware": "IPC-HX2410", "old": "V4.02.R11.0001", "firmware": "ipc_hx", "size": 1536 * 1024},
    {"hardware": "IPC-BL3020", "old": "V4.03.R12.0100", "firmware": "ipc_bl", "size": 1024 * 1024},
    {"hardware": "NVR-5108", "old": "V4.00.R10.0203", "firmware": "nvr_51", "size": 2048 * 1024},
]


def address_blocks(count):
    """Prefixes "127.R.X." of distinct random blocks enough for count devices."""
    r = random.randrange(100, 250)
    return ["127.%d.%d." % (r, x) for x in random.sample(range(1, 250), (count + BLOCK - 1) // BLOCK)]


def devices_per_simulator(hard_limit):
    """How many devices one devsim process can serve with hard_limit open files."""
    if hard_limit == resource.RLIM_INFINITY:
        return MAX_DEVICES
    return max(0, (hard_limit - DESCRIPTORS_PER_SIMULATOR) // DESCRIPTORS_PER_DEVICE)


def largest_fleet(hard_limit):
    """The most devices the demo can simulate with hard_limit open files per process."""
    return min(MAX_DEVICES, devices_per_simulator(hard_limit) * MAX_SIMULATORS)


def split_fleet(count, hard_limit):
    """The number of devices of each devsim process, as even as can be and each within what one
    process may open; None when count needs more than MAX_SIMULATORS of them."""
    per = devices_per_simulator(hard_limit)
    if per == 0 or count > per * MAX_SIMULATORS:
        return None
    processes = (count + per - 1) // per
    base, extra = divmod(count, processes)
    return [base + 1 if i < extra else base for i in range(processes)]


def fleet_refusal(count, hard_limit):
    """Why count devices cannot be simulated here; None when they can."""
    if split_fleet(count, hard_limit) is not None:
        return None
    return ("%d simulated devices need more open files than this machine allows: each takes %d, and the hard "
            "limit of open files (ulimit -Hn) is %d per process, so one devsim serves at most %d devices and the "
            "demo starts at most %d of them; at most %d devices work here"
            % (count, DESCRIPTORS_PER_DEVICE, hard_limit, devices_per_simulator(hard_limit), MAX_SIMULATORS,
               largest_fleet(hard_limit)))


# The back-ends that the service's firmware may ask for; "mixed" gives each its share.
KIND_CHOICES = ("mixed", "legacy", "ulvar", "cindral")


def plan(count, prefixes, backend="mixed"):
    """Each device: address (BLOCK to each prefix), name, kind, its role in the demo, and the
    back-end ("sdk") that the service's firmware asks for: in a mixed fleet most are flashed by
    the tool's own NETIP client, a few through the device SDK (ulvar) and the cloud-device library
    (cindral); otherwise every device to update by the back-end given."""
    roles = ["update"] * count
    # A few already up to date, one refused by the service, and three faulty devices.
    for i in range(4, count, 9):
        roles[i] = "current"
    roles[7] = "denied"
    roles[count - 3] = "wrong_password"
    roles[count - 2] = "silent"
    roles[count - 1] = "drop_upload"
    devices = []
    for i in range(count):
        kind = KINDS[i % len(KINDS)]
        devices.append({
            "index": i + 1,
            "name": "dev-%02d" % (i + 1),
            "address": "%s%d" % (prefixes[i // BLOCK], i % BLOCK + 1),
            "serial": "KB%s%04d" % (kind["hardware"][:3], i + 1),
            "hardware": kind["hardware"],
            "version": kind["old"],
            "kind": kind,
            "password": "pw%04d" % random.randrange(10000),
            "role": roles[i],
            "sdk": sdk_of(i, roles[i], backend),
        })
    return devices


def sdk_of(index, role, backend="mixed"):
    """The back-end kind of a device's offered firmware; "-" where nothing is offered. The faulty
    devices fail before any back-end is chosen, whatever the kind."""
    if role in ("current", "denied"):
        return "-"
    if backend != "mixed":
        return backend if role == "update" else "legacy"
    if role == "update" and index % 6 in (1, 5):
        return "ulvar"
    if role == "update" and index % 6 == 3:
        return "cindral"
    return "legacy"


def write_configs(work, devices, sizes):
    """Writes each devsim process's configuration (devsim-N.json, the devices in order, sizes[N] of
    them), the service's and the task file; the installation identifier and key."""
    dev_cfg = {"devices": []}
    svc_devices = {}
    for d in devices:
        entry = {
            "id": d["name"], "address": d["address"], "port": 34567, "serial": d["serial"],
            "hardware": d["hardware"], "version": d["version"], "build_time": "2023-03-01 10:00:00",
            "user": "admin", "password": d["password"],
            # Upgrades run quickly in the demo.
            "faults": {"progress_interval_ms": PROGRESS_INTERVAL_MS, "upgrade_reboot": False},
        }
        if d["role"] == "silent":
            entry["faults"]["silence"] = [1020]
        if d["role"] == "drop_upload":
            entry["faults"]["drop_after_chunks"] = 8
        dev_cfg["devices"].append(entry)
        if d["role"] in ("update", "drop_upload", "wrong_password", "silent"):
            svc_devices[d["serial"]] = {"status": "pending",
                                        "firmware": [{"file": d["kind"]["firmware"], "type": 1, "sdk_type": d["sdk"]}]}
        elif d["role"] == "current":
            svc_devices[d["serial"]] = {"status": "updated"}
        elif d["role"] == "denied":
            svc_devices[d["serial"]] = {"status": "denied"}
    install_id = os.urandom(8).hex()
    install_key = os.urandom(32).hex()
    svc_cfg = {
        "port": 0,
        "installation": {"id": install_id, "key": install_key},
        "firmware": {k["firmware"]: {"size": k["size"], "seed": n + 1} for n, k in enumerate(KINDS)},
        "devices": svc_devices,
        "default_device": {"status": "no_binding"},
    }
    first = 0
    for n, size in enumerate(sizes):
        with open(os.path.join(work, "devsim-%d.json" % n), "w") as f:
            json.dump({"devices": dev_cfg["devices"][first:first + size]}, f)
        first += size
    with open(os.path.join(work, "servicesim.json"), "w") as f:
        json.dump(svc_cfg, f)
    with open(os.path.join(work, "devices.csv"), "w") as f:
        for d in devices:
            password = "wrong-password" if d["role"] == "wrong_password" else d["password"]
            f.write("%s,%s,34567,admin,%s\n" % (d["name"], d["address"], password))
    return install_id, install_key


class Children:
    def __init__(self):
        self.procs = []

    def start(self, argv, **kw):
        p = subprocess.Popen(argv, **kw)
        self.procs.append(p)
        return p

    def stop(self):
        for p in reversed(self.procs):
            if p.poll() is None:
                if p.stdin:
                    # servicesim ends by itself when its standard input closes.
                    p.stdin.close()
                else:
                    p.terminate()
        deadline = time.time() + 5
        for p in reversed(self.procs):
            try:
                p.wait(max(0.1, deadline - time.time()))
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        self.procs = []


class DidNotStart(Exception):
    """A simulator that ended or stayed silent before it said it was ready."""


class StartLines:
    """The lines a started simulator prints as it comes up, each awaited for a limited time: one
    that neither prints nor ends must not hold the demo for ever."""

    def __init__(self, proc, what):
        self.fd = proc.stdout.fileno()
        self.what = what
        self.pending = b""

    def next(self, timeout=30):
        deadline = time.monotonic() + timeout
        # Read from the descriptor, not the pipe's buffered file: a line the buffer had taken in
        # with an earlier one would never make the descriptor readable again.
        while b"\n" not in self.pending:
            left = deadline - time.monotonic()
            if left <= 0:
                raise DidNotStart("%s did not start within %g s" % (self.what, timeout))
            if not select.select([self.fd], [], [], left)[0]:
                continue
            chunk = os.read(self.fd, 4096)
            if not chunk:
                raise DidNotStart("%s did not start" % self.what)
            self.pending += chunk
        line, self.pending = self.pending.split(b"\n", 1)
        return line.decode(errors="replace").strip()


def summarise(log_lines, devices):
    """Each device's result from the run's log: the label of a device is its name."""
    by_name = {d["name"]: d for d in devices}
    name_of_serial = {}
    result = {}
    for line in log_lines:
        m = LINE.match(line)
        if not m:
            continue
        source, text = m.group(1), m.group(2)
        if source in by_name:
            if text.startswith("Device serial: "):
                name_of_serial[text[len("Device serial: "):].split(",")[0]] = source
            elif text == "Done upgrading":
                result[source] = ("updated", "")
            elif text.startswith("Error ") or text.startswith("Failed to upgrade: ") \
                    or text == "Can't get the device information" or "does not match" in text:
                result.setdefault(source + "#fail", ("failed", text))
        elif source == "[core]":
            m2 = re.match(r"No updates for the (\S+): (.*)$", text)
            if m2 and m2.group(1) in name_of_serial:
                name = name_of_serial[m2.group(1)]
                state = "up to date" if m2.group(2) == "updates not found" else "failed"
                if m2.group(2) not in ("updates not found", "denied in service"):
                    state = "no update"
                result[name] = (state, m2.group(2))
            m3 = re.match(r"Cancelling task (\S+) for device (\S+)$", text)
            if m3 and m3.group(2) in name_of_serial:
                result.setdefault(name_of_serial[m3.group(2)] + "#fail",
                                  ("failed", "service request %s cancelled" % m3.group(1)))
    rows = []
    for d in devices:
        name = d["name"]
        state, reason = result.get(name + "#fail") or result.get(name) or ("failed", "no result")
        if state == "failed" and reason == "denied in service":
            reason = "denied by the update service"
        rows.append((name, d["address"], d["hardware"], state, reason))
    return rows


# What each device's role must end as: its result, and the start of its reason (the tool may
# add the cause after the text).
EXPECTED = {
    "update": ("updated", ""),
    "current": ("up to date", ""),
    "denied": ("failed", "denied by the update service"),
    "wrong_password": ("failed", "Error 2: "),
    "silent": ("failed", "Error 3: "),
    "drop_upload": ("failed", "Failed to upgrade: "),
}
# Some devices fail on purpose, so the tool must say that some failed.
EXPECTED_EXIT_CODE = 2
# The interface language of the demo's copy of the tool: summarise reads its English texts.
TOOL_LANGUAGE = "en_US"


def longest_quiet(upload):
    """The longest time in seconds that the simulated device sent nothing after the end of an
    upload until the client closed the link, by devsim's own record of it; None while the link is
    open or without an upload's end. A simulator that was starved may send its overdue message
    just before it sees the close, so the quiet is the longest gap, not only the last one."""
    if not upload or upload.get("closed_ms") is None:
        return None
    times = [0] + list(upload.get("progress_ms") or []) + [upload["closed_ms"]]
    return max(b - a for a, b in zip(times, times[1:])) / 1000.0


def silence_note(reason, quiet):
    """For a device the tool gave up on after the upload for its silence: whether the simulated
    device was in fact that long silent (a starved simulator) or had kept reporting (the tool
    left early); empty for other reasons or without devsim's record."""
    m = SILENCE.search(reason)
    if not m or quiet is None:
        return ""
    if quiet >= float(m.group(1)):
        return ("; devsim's record: the simulated device sent nothing for %.1f s before the tool left, although it "
                "reports every %d ms: the simulator was starved, not the tool at fault" % (quiet, PROGRESS_INTERVAL_MS))
    return ("; devsim's record: the simulated device was never silent for more than %.1f s before the tool left: the "
            "tool gave up early" % quiet)


def judge(rows, devices, code, quiet=None):
    """True when every device ended as its role expects and the tool's exit code says so; what
    did not is printed. quiet: devsim's longest_quiet by device name, where it was read."""
    quiet = quiet or {}
    wrong = []
    for (name, _address, _hardware, state, reason), d in zip(rows, devices):
        want_state, want_reason = EXPECTED[d["role"]]
        if state != want_state or not reason.startswith(want_reason):
            wrong.append("%s ended %s (%s), expected %s%s%s" % (
                name, state, reason or "no reason", want_state, " (%s...)" % want_reason if want_reason else "",
                silence_note(reason, quiet.get(name))))
    if code != EXPECTED_EXIT_CODE:
        wrong.append("the tool exited with %d, expected %d (some devices fail on purpose)" % (code, EXPECTED_EXIT_CODE))
    failing = sum(1 for d in devices if EXPECTED[d["role"]][0] == "failed")
    if not wrong:
        print("demo: every device ended as expected (%d fail on purpose: a refusal by the update service, a wrong "
              "password, a silent device and an upload cut off)" % failing)
        return True
    print("demo: %d things did not end as expected:" % len(wrong))
    for w in wrong:
        print("  " + w)
    return False


def devsim_uploads(control_ports, names):
    """devsim's record of the latest upload of each named device, by name; control_ports: the
    control port of each device's devsim, by name."""
    uploads = {}
    for name in names:
        with socket.create_connection(("127.0.0.1", control_ports[name]), timeout=30) as s:
            stream = s.makefile("rwb")
            stream.write((json.dumps({"cmd": "get_record", "device": name}) + "\n").encode())
            stream.flush()
            answer = json.loads(stream.readline())
            uploads[name] = (answer.get("record") or {}).get("upload")
    return uploads


# ninja's line for each step it starts, "[done/total] what": the count the progress comes from.
# The build is told this form (NINJA_STATUS), whatever the user's environment sets.
NINJA_STATUS = "[%f/%t] "
STEP = re.compile(r"^\[(\d+)/(\d+)\] ")


class BuildProgress:
    """Shows how far the build has come from ninja's step lines: on a terminal one line that is
    rewritten at every step, elsewhere (a log) a line at the first step, at every further tenth
    of the steps and at the last."""

    def __init__(self, out):
        self.out = out
        self.terminal = out.isatty()
        self.shown = False
        self.last_tenth = -1

    def line(self, text):
        m = STEP.match(text)
        if not m:
            return
        done, total = int(m.group(1)), int(m.group(2))
        if total <= 0:
            return
        text = "demo: built %d of %d steps (%d%%)" % (done, total, done * 100 // total)
        if self.terminal:
            self.out.write("\r\033[K" + text)
        else:
            tenth = done * 10 // total
            # A build that starts its count again (ninja run once more) starts its tenths again.
            if tenth <= self.last_tenth and done != total and done != 1:
                return
            self.last_tenth = tenth
            self.out.write(text + "\n")
        self.shown = True
        self.out.flush()

    def end(self):
        """Ends the rewritten line, so that what follows starts a line of its own."""
        if self.terminal and self.shown:
            self.out.write("\n")
            self.out.flush()
        self.shown = False
        self.last_tenth = -1


def build(folder):
    """Configures and builds the tool and devsim, showing the build's progress; the build's own
    output when it fails."""
    steps = []
    if not os.path.exists(os.path.join(folder, "build.ninja")):
        steps.append(["cmake", "-S", SOURCE, "-B", folder, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
                      "-DTAVRINE_WERROR=ON"])
    steps.append(["cmake", "--build", folder, "--target", "tavrine", "devsim"])
    print("demo: building the tool and the simulated devices (the first time takes a few minutes)", flush=True)
    progress = BuildProgress(sys.stdout)
    for step in steps:
        said = []
        with subprocess.Popen(step, cwd=SOURCE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              env=dict(os.environ, NINJA_STATUS=NINJA_STATUS)) as run:
            for line in run.stdout:
                said.append(line)
                progress.line(line.decode("utf-8", "replace"))
        progress.end()
        if run.returncode != 0:
            sys.stdout.flush()
            sys.stderr.buffer.write(b"".join(said))
            print("demo: the build failed (%s exited with %d); its output is above"
                  % (" ".join(step[:2]), run.returncode), file=sys.stderr)
            return False
    return True


def main():
    ap = argparse.ArgumentParser(prog="scripts/demo", description=HELP,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    hard_limit = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
    ap.add_argument("--devices", type=int, default=36, metavar="N",
                    help="simulated devices, 12 to %d here (default 36)" % largest_fleet(hard_limit))
    ap.add_argument("--limit", type=int, default=8, metavar="N",
                    help="devices updated at once (default 8, 0 = all)")
    ap.add_argument("--kind", choices=KIND_CHOICES, default="mixed",
                    help="the back-end that the firmware of every device to update asks for: mixed (the "
                         "default: most legacy, some ulvar and cindral), legacy, ulvar or cindral")
    args = ap.parse_args()
    if args.devices < 12:
        ap.error("at least 12 devices")
    if args.devices > MAX_DEVICES:
        ap.error("at most %d devices" % MAX_DEVICES)
    if args.limit < 0:
        ap.error("--limit is 0 (all at once) or more")
    refusal = fleet_refusal(args.devices, hard_limit)
    if refusal:
        ap.error(refusal)
    sizes = split_fleet(args.devices, hard_limit)

    folder = os.path.abspath(os.environ.get("TAVRINE_BUILD_DIR") or os.path.join(SOURCE, "build"))
    if not build(folder):
        return 1
    tavrine = os.path.join(folder, "tavrine", "app", "tavrine")
    devsim = os.path.join(folder, "tools", "devsim", "devsim")
    servicesim = os.path.join(SOURCE, "tools", "servicesim", "servicesim.py")

    children = Children()

    def on_signal(signum, _frame):
        children.stop()
        print("\ndemo: interrupted; everything it started is stopped", file=sys.stderr)
        sys.exit(130 if signum == signal.SIGINT else 143)

    signal.signal(signal.SIGINT, on_signal)
    signal.signal(signal.SIGTERM, on_signal)

    work = tempfile.mkdtemp(prefix="tavrine-demo-")
    try:
        devices = plan(args.devices, address_blocks(args.devices), args.kind)
        install_id, install_key = write_configs(work, devices, sizes)

        svc = children.start([sys.executable, servicesim, "--config", os.path.join(work, "servicesim.json"),
                              "--watch-stdin"], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        port = StartLines(svc, "servicesim").next().split(":")[-1]
        # The simulators start side by side; each prints its lines once all its devices listen.
        simulators = [(StartLines(children.start([devsim, "--config", os.path.join(work, "devsim-%d.json" % n)],
                                                 stdout=subprocess.PIPE),
                                  "devsim" if len(sizes) == 1 else "devsim %d of %d" % (n + 1, len(sizes))), size)
                      for n, size in enumerate(sizes)]
        control_ports = {}
        first = 0
        for lines, size in simulators:
            timeout = START_SECONDS + START_SECONDS_PER_DEVICE * size
            control_port = int(lines.next(timeout).split()[-1])
            lines.next(timeout)
            control_ports.update((d["name"], control_port) for d in devices[first:first + size])
            first += size

        # A private copy of the program: it keeps its settings, cache and session log beside it.
        # The demo reads each device's result from the tool's log lines, whose texts follow the
        # interface language: its copy speaks English (the tool's own language setting), so that
        # the results read the same under any LANG.
        program_dir = os.path.join(work, "tavrine")
        os.makedirs(program_dir)
        program = os.path.join(program_dir, "tavrine")
        shutil.copy2(tavrine, program)
        # The ulvar back-end loads the device SDK from the program's folder, checked against its
        # digest beside it.
        for beside in ("libUlvarSDK.so", "libUlvarSDK.so.sha256"):
            shutil.copy2(os.path.join(os.path.dirname(tavrine), beside), program_dir)
        with open(os.path.join(program_dir, "tq.config"), "w") as f:
            f.write("[General]\nlimit_concurrent_tasks=%d\nlanguage=%s\n" % (args.limit, TOOL_LANGUAGE))

        env = dict(os.environ, TAVRINE_INSTALL_ID=install_id, TAVRINE_INSTALL_KEY=install_key,
                   TAVRINE_SERVER="127.0.0.1:" + port)
        print("demo: %d simulated devices on %s..%s%s, update service on 127.0.0.1:%s, %d at once%s"
              % (args.devices, devices[0]["address"], devices[-1]["address"],
                 " (%d simulator processes)" % len(sizes) if len(sizes) > 1 else "", port, args.limit,
                 ", every device to update by %s" % args.kind if args.kind != "mixed" else ""))
        print("demo: tavrine --batch devices.csv")
        started = time.time()
        run = children.start([program, "--batch", os.path.join(work, "devices.csv")], cwd=work, env=env,
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        lines = []
        ended = 0
        for raw in run.stdout:
            line = raw.decode(errors="replace").rstrip("\n")
            lines.append(line)
            m = LINE.match(line)
            if m and m.group(2) == "Flow ended" and sys.stdout.isatty():
                ended += 1
                print("\rdemo: %d of %d devices done" % (ended, len(devices)), end="", flush=True)
        if sys.stdout.isatty():
            print()
        code = run.wait()
        elapsed = time.time() - started
        with open(os.path.join(work, "tavrine.log"), "w") as f:
            f.write("\n".join(lines) + "\n")

        rows = summarise(lines, devices)
        width = max(len(r[2]) for r in rows)
        print()
        print("%-7s %-16s %-*s  %-7s  %-11s %s" % ("device", "address", width, "hardware", "kind", "result", "reason"))
        for (name, address, hardware, state, reason), d in zip(rows, devices):
            print("%-7s %-16s %-*s  %-7s  %-11s %s" % (name, address, width, hardware, d["sdk"], state, reason))
        totals = collections.Counter(r[3] for r in rows)
        print()
        print("totals: %d updated, %d already up to date, %d failed  (%d devices, %.1f s, exit code %d)"
              % (totals["updated"], totals["up to date"], totals["failed"] + totals["no update"], len(rows),
                 elapsed, code))
        print("the run's full log: %s" % os.path.join(work, "tavrine.log"))
        # For devices the tool gave up on for their silence, what devsim says of it.
        silent = [name for name, _a, _h, _s, reason in rows if SILENCE.search(reason)]
        quiet = {name: longest_quiet(u) for name, u in devsim_uploads(control_ports, silent).items()}
        return 0 if judge(rows, devices, code, quiet) else 1
    except DidNotStart as error:
        sys.stdout.flush()
        print("demo: %s (its own message, if it gave one, is above); nothing was run" % error, file=sys.stderr)
        return 1
    finally:
        children.stop()
        # Only the log stays for the user to read.
        for name in os.listdir(work):
            if name != "tavrine.log":
                path = os.path.join(work, name)
                shutil.rmtree(path) if os.path.isdir(path) else os.remove(path)


if __name__ == "__main__":
    sys.exit(main())
