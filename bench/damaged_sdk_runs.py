#!/usr/bin/env python3
"""How `tavrine --batch` runs end when the device SDK beside the program (without its digest file)
has one 4 KiB block of its code zeroed: for each of COPIES blocks spread over the library's .text
section (from its ELF section headers), a run of the program against simulated devices, two of
whose firmware the update service offers for "ulvar" and one for "legacy". Counts the runs that a
signal ended, those that did not end within the time-out (they get SIGINT, then SIGKILL) and
those that refused the library with a reason. Each run's whole session is ended after it. Not part
of the suite: about a minute and a half on 8 cores.

    bench/damaged_sdk_runs.py BUILD_FOLDER [--program TAVRINE] [--library LIB] [--copies 58]
"""

import argparse
import collections
import json
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

BLOCK = 4096


def text_section(library):
    """The file offset and size of the library's .text section, from its ELF section headers."""
    out = subprocess.run(["readelf", "-SW", library], check=True, stdout=subprocess.PIPE, text=True).stdout
    for line in out.splitlines():
        fields = line.replace("[ ", "[").split()
        if len(fields) > 5 and fields[1] == ".text":
            return int(fields[4], 16), int(fields[5], 16)
    raise SystemExit("no .text section in %s" % library)


def block_offsets(library, copies):
    offset, size = text_section(library)
    first = (offset + BLOCK - 1) // BLOCK * BLOCK
    last = (offset + size) // BLOCK * BLOCK - BLOCK
    blocks = (last - first) // BLOCK + 1
    if blocks < copies:
        raise SystemExit(".text holds %d whole blocks, fewer than %d" % (blocks, copies))
    return [first + (i * (blocks - 1) // (copies - 1)) * BLOCK for i in range(copies)]


def read_line(proc, timeout=30):
    deadline = time.monotonic() + timeout
    line = b""
    while not line.endswith(b"\n"):
        if not select.select([proc.stdout], [], [], max(0, deadline - time.monotonic()))[0]:
            raise SystemExit("a simulator did not start")
        c = os.read(proc.stdout.fileno(), 1)
        if not c:
            raise SystemExit("a simulator ended")
        line += c
    return line.decode().strip()


def run_one(program, library_bytes, at, slot, work, env, timeout):
    folder = os.path.join(work, "run-%d" % at)
    os.makedirs(folder)
    shutil.copy2(program, os.path.join(folder, "tavrine"))
    damaged = bytearray(library_bytes)
    damaged[at:at + BLOCK] = bytes(BLOCK)
    with open(os.path.join(folder, "libUlvarSDK.so"), "wb") as f:
        f.write(damaged)
    started = time.monotonic()
    proc = subprocess.Popen([os.path.join(folder, "tavrine"), "--batch", os.path.join(work, "slot-%d.csv" % slot)],
                            cwd=folder, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            start_new_session=True)
    output = []
    reader = threading.Thread(target=lambda: output.append(proc.stdout.read()))
    reader.start()
    held = False
    try:
        proc.wait(timeout)
    except subprocess.TimeoutExpired:
        held = True
        for _ in range(3):
            if proc.poll() is None:
                proc.send_signal(signal.SIGINT)
                try:
                    proc.wait(10)
                except subprocess.TimeoutExpired:
                    pass
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    # Whatever the run left behind in its session (trial processes among them).
    try:
        os.killpg(proc.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    reader.join()
    text = b"".join(output).decode(errors="replace")
    refused = "could not be loaded" in text
    return {"at": at, "code": proc.returncode, "held": held, "seconds": round(time.monotonic() - started, 1),
            "refused": refused,
            "reason": next((l.split("Failed to upgrade: ", 1)[1] for l in text.splitlines()
                            if "Failed to upgrade: " in l), "")}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--program")
    ap.add_argument("--library")
    ap.add_argument("--copies", type=int, default=58)
    ap.add_argument("--slots", type=int, default=4)
    ap.add_argument("--timeout", type=float, default=90)
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    program = args.program or os.path.join(build, "tavrine", "app", "tavrine")
    library = args.library or os.path.join(build, "tavrine", "app", "libUlvarSDK.so")
    devsim = os.path.join(build, "tools", "devsim", "devsim")
    servicesim = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tools", "servicesim",
                              "servicesim.py")
    with open(library, "rb") as f:
        library_bytes = f.read()
    offsets = block_offsets(library, args.copies)

    work = tempfile.mkdtemp(prefix="damaged-sdk-")
    children = []
    try:
        devices, offers = [], {}
        for slot in range(args.slots):
            lines = []
            for i in range(3):
                serial = "DS%02d%02d" % (slot, i)
                address = "127.93.%d.%d" % (slot + 1, i + 1)
                devices.append({"id": serial, "address": address, "serial": serial, "password": "pw",
                                "faults": {"progress_interval_ms": 5, "upgrade_reboot": False}})
                offers[serial] = {"status": "pending", "firmware": [
                    {"file": "fw_u" if i != 1 else "fw_l", "type": 1, "sdk_type": "ulvar" if i != 1 else "legacy"}]}
                lines.append("%s,%s,34567,admin,pw\n" % (serial, address))
            with open(os.path.join(work, "slot-%d.csv" % slot), "w") as f:
                f.writelines(lines)
        install_id, install_key = os.urandom(8).hex(), os.urandom(32).hex()
        with open(os.path.join(work, "devsim.json"), "w") as f:
            json.dump({"devices": devices}, f)
        with open(os.path.join(work, "servicesim.json"), "w") as f:
            json.dump({"port": 0, "installation": {"id": install_id, "key": install_key},
                       "firmware": {"fw_u": {"size": 100000, "seed": 1}, "fw_l": {"size": 100000, "seed": 2}},
                       "devices": offers, "default_device": {"status": "no_binding"}}, f)
        svc = subprocess.Popen([sys.executable, servicesim, "--config", os.path.join(work, "servicesim.json"),
                                "--watch-stdin"], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        children.append(svc)
        port = read_line(svc).split(":")[-1]
        sim = subprocess.Popen([devsim, "--config", os.path.join(work, "devsim.json")], stdout=subprocess.PIPE)
        children.append(sim)
        read_line(sim)
        read_line(sim)
        env = dict(os.environ, TAVRINE_INSTALL_ID=install_id, TAVRINE_INSTALL_KEY=install_key,
                   TAVRINE_SERVER="127.0.0.1:" + port)

        results = []
        lock = threading.Lock()
        waiting = list(offsets)

        def worker(slot):
            while True:
                with lock:
                    if not waiting:
                        return
                    at = waiting.pop(0)
                r = run_one(program, library_bytes, at, slot, work, env, args.timeout)
                with lock:
                    results.append(r)
                    print(json.dumps(r), flush=True)

        threads = [threading.Thread(target=worker, args=(s,)) for s in range(args.slots)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        by_signal = [r for r in results if r["code"] is not None and r["code"] < 0 and not r["held"]]
        held = [r for r in results if r["held"]]
        print("copies %d: ended by a signal %d (%s), held past %g s %d, ended normally %d (refused %d)" % (
            len(results), len(by_signal),
            ", ".join("%s %d" % (signal.Signals(-k).name, n)
                      for k, n in collections.Counter(r["code"] for r in by_signal).items()),
            args.timeout, len(held), len(results) - len(by_signal) - len(held),
            sum(1 for r in results if r["refused"])))
    finally:
        for p in children:
            if p.stdin:
                p.stdin.close()
            else:
                p.terminate()
            p.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
