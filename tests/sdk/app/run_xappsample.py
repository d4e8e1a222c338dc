#!/usr/bin/env python3
"""The sample application on the SDK's application framework, run as a process: it holds its
single-instance lock (a second copy in the same folder logs "It's aready running. exit...." and
ends with exit code 0), ends through the exit handshake on SIGTERM and on SIGINT, and frees the
lock when it ends, so the next copy starts.

Usage: run_xappsample.py XAPPSAMPLE"""
import os
import signal
import sys
import tempfile
import time

from app_process import HANG_LIMIT_S, Process
from loopback_ports import port_outside_ephemeral_range

# WaitForExit's bound, the stop of the runtime's two layers (1 s each) and slack for a busy machine.
EXIT_LIMIT_S = 60


def App(program, folder, argument):
    return Process([program, argument], folder)


def stop(app, signum, what):
    start = time.monotonic()
    app.proc.send_signal(signum)
    code = app.wait_exit(EXIT_LIMIT_S)
    if code != 0 or "exit" not in app.seen:
        fail("%s did not end %s through the handshake (code %d)" % (signum.name, what, code), app)
    print("%s ended %.1f s after %s" % (what, time.monotonic() - start, signum.name))


def fail(text, app=None):
    print("FAIL:", text)
    if app is not None:
        print("\n".join(app.seen))
        app.proc.kill()
    sys.exit(1)


def main():
    program = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory() as folder:
        first = App(program, folder, "runbk=0")
        if first.wait_line("ready") is None:
            fail("the first copy did not start", first)
        if not os.path.exists(os.path.join(folder, "xappsample.lock")):
            fail("no lock file in the current folder", first)

        second = App(program, folder, "runbk=0")
        code = second.wait_exit(HANG_LIMIT_S)
        if code != 0:
            fail("the refused copy ended with %d" % code, second)
        if not any("It's aready running. exit...." in line for line in second.seen):
            fail("the refused copy did not say why", second)
        if any(line.startswith("ready") for line in second.seen):
            fail("the refused copy started", second)

        stop(first, signal.SIGTERM, "the first copy")

        # The lock went with the process; this copy runs every server and stops them on SIGINT.
        udp = port_outside_ephemeral_range()
        manager = port_outside_ephemeral_range(taken=(udp,))
        http = port_outside_ephemeral_range(taken=(udp, manager))
        third = App(program, folder, "runbk=0&udp=%d&manager=%d&http=%d&uninit=async" % (udp, manager, http))
        ready = third.wait_line("ready")
        if ready is None:
            fail("a new copy did not start after the first ended", third)
        if ready.split()[1:4] != ["udp=%d" % udp, "manager=%d" % manager, "http=%d" % http]:
            fail("the ports were not taken from the command line: " + ready, third)
        stop(third, signal.SIGINT, "the copy with servers")
    print("PASS")


main()
