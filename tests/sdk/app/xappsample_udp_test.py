#!/usr/bin/env python3
"""The sample application on the SDK's application framework, run as a process with a UDP port and a
manager port: it logs in at the simulated XSIP server in the manager's place and registers with
"RegisterInfoEx", answers XSIP-over-UDP requests to their sender ("Echo" with its own body, any other
name with nothing), and ends on SIGTERM.

Usage: xappsample_udp_test.py XAPPSAMPLE XLOGSIM"""
import json
import os
import signal
import socket
import sys
import tempfile
import time

import xsip_udp_client as client
from app_process import HANG_LIMIT_S, Process
from loopback_ports import port_outside_ephemeral_range

EXIT_LIMIT_S = 60

def fail(text, *processes):
    print("FAIL:", text)
    for process in processes:
        print("\n".join(process.seen))
        process.proc.kill()
    sys.exit(1)


def udp_port_bound(port):
    with open("/proc/net/udp") as table:
        next(table)
        for line in table:
            local = line.split()[1]
            if int(local.split(":")[1], 16) == port:
                return True
    return False


def main():
    program, xlogsim = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    manager = Process([xlogsim], stdin=True)
    listening = manager.wait_line("listening")
    if listening is None:
        fail("the simulated manager did not start", manager)
    manager_port = int(listening.split()[1])
    udp = port_outside_ephemeral_range()
    with tempfile.TemporaryDirectory() as folder:
        app = Process([program, "runbk=0&udp=%d&manager=%d" % (udp, manager_port)], folder)
        if app.wait_line("ready") is None:
            fail("the sample application did not start", app, manager)

        # The manager sees the login first, then the registration.
        if manager.wait_line("request MESSAGE RegisterInfoEx") is None:
            fail("no registration reached the manager", app, manager)
        logins = [line for line in manager.seen if line.startswith(("request REGISTER", "request LOGIN"))]
        if len(logins) < 2:
            fail("the registration came before the login's two steps: %s" % manager.seen, app, manager)

        # The worker binds its port on its own thread after "ready": the requests go out once the
        # kernel lists the port.
        end = time.monotonic() + HANG_LIMIT_S
        while not udp_port_bound(udp):
            if time.monotonic() > end:
                fail("the UDP port was never bound", app, manager)
            time.sleep(0.01)
        sender = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        sender.bind(("127.0.0.1", 0))
        sender.settimeout(HANG_LIMIT_S)
        # Handled in order: an answer to the unknown request would arrive first.
        sender.sendto(client.request({"request": "Unknown", "id": 1}, 1), ("127.0.0.1", udp))
        sender.sendto(client.request({"request": "Echo", "id": 2}, 2), ("127.0.0.1", udp))
        try:
            data, _ = sender.recvfrom(65536)
        except socket.timeout:
            fail("no answer to the UDP request", app, manager)
        answer = client.parse(data)
        if answer["start"] != "SIP/2.0 200 OK":
            fail("the answer was " + answer["start"], app, manager)
        if json.loads(answer["body"]).get("Echo") != {"id": 2}:
            fail("the answer did not carry the Echo request's body: " + answer["body"], app, manager)
        sender.close()

        app.proc.send_signal(signal.SIGTERM)
        code = app.wait_exit(EXIT_LIMIT_S)
        if code != 0 or "exit" not in app.seen:
            fail("SIGTERM did not end the application through its exit (code %d)" % code, app, manager)
    manager.proc.stdin.close()
    manager.wait_exit(EXIT_LIMIT_S)
    print("PASS")


main()
