#!/usr/bin/env python3
"""The SDK's log reaches a log server end to end: a user's program linking libUlvarSDK.so starts
the library in a folder whose "SDKConfig.ini" names the simulated log server; the server must see
the digest login and "LogClientRegister", and the folder must hold "SDK_Log.log" as JSON lines
each followed by the end marker.

Usage: run_customer_log_server.py XLOGSIM CUSTOMER"""
import json
import os
import queue
import subprocess
import sys
import tempfile
import threading
import time


def lines_of(stream, into):
    for line in stream:
        into.put(line.rstrip("\n"))
    into.put(None)


def wait_for(lines, wanted, seen, limit_s):
    end = time.monotonic() + limit_s
    while time.monotonic() < end:
        try:
            line = lines.get(timeout=max(0.0, end - time.monotonic()))
        except queue.Empty:
            break
        if line is None:
            break
        seen.append(line)
        if line == wanted:
            return True
    return False


def main():
    xlogsim, customer = sys.argv[1], sys.argv[2]
    server = subprocess.Popen([xlogsim], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    program = None
    try:
        first = server.stdout.readline().split()
        if len(first) != 2 or first[0] != "listening":
            print("FAILED: xlogsim did not start", first)
            return 1
        port = int(first[1])
        events = queue.Queue()
        threading.Thread(target=lines_of, args=(server.stdout, events), daemon=True).start()
        with tempfile.TemporaryDirectory() as folder:
            settings = {"Log": {"NetEnbale": 1, "FileEnbale": 1, "ServerIP": "127.0.0.1", "Port": port,
                                "LogLevel": 3}}
            with open(os.path.join(folder, "SDKConfig.ini"), "w") as out:
                json.dump(settings, out)
            program = subprocess.Popen([customer, folder], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
            # The library prints its version lines before.
            output = []
            while not output or output[-1] not in ("started", ""):
                output.append(program.stdout.readline().strip())
            if output[-1] != "started":
                print("FAILED: the program did not start the library:", output)
                return 1
            # The rest of its output is read so that the program never waits on a full pipe.
            threading.Thread(target=program.stdout.read, daemon=True).start()
            seen = []
            if not wait_for(events, "request MESSAGE LogClientRegister", seen, 60):
                print("FAILED: no LogClientRegister; the server saw:", seen)
                return 1
            logins = [line for line in seen if line in ("request LOGIN ", "request REGISTER ")]
            if len(logins) != 2:
                print("FAILED: the login is not the two-step digest exchange:", seen)
                return 1
            program.stdin.close()
            if program.wait(timeout=60) != 0:
                print("FAILED: the program ended with", program.returncode)
                return 1
            with open(os.path.join(folder, "SDK_Log.log"), "rb") as log:
                text = log.read().decode("utf-8")
            records = text.split("_XJEND\r\n")
            if not text.endswith("_XJEND\r\n") or len(records) < 2:
                print("FAILED: SDK_Log.log holds no whole record:", repr(text[:200]))
                return 1
            for record in records[:-1]:
                if not record.endswith("\r\n"):
                    print("FAILED: a record does not end with CR LF:", repr(record))
                    return 1
                json.loads(record)
            print("log server saw:", seen)
            print("records in SDK_Log.log:", len(records) - 1)
            return 0
    finally:
        if program is not None and program.poll() is None:
            program.kill()
        server.stdin.close()
        server.wait(timeout=60)


if __name__ == "__main__":
    sys.exit(main())
