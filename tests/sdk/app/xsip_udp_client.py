#!/usr/bin/env python3
"""An XSIP-over-UDP client written from the peer's side, for the data centre's UDP worker.

    xsip_udp_client.py HOST PORT STEPS [--bind ADDRESS]

STEPS is a JSON list run in order; each step names the client socket it uses ("from", any label;
each label is its own UDP socket, bound to ADDRESS or 127.0.0.1 on a port of the kernel's choice):

    {"from": "a", "request": "Echo", "id": 1}        a MESSAGE whose body is
                                                      {"Name": "Echo", "SessionID": ..., "Echo": {"id": 1}}
    {"from": "a", "response": 200, "pending": 7, "name": "Answer", "ret": 5, "extra": {...}}
                                                      a response naming pending request 7 in its Call-ID
    {"from": "a", "raw": "text"}                       the text as one datagram (latin-1)
    {"from": "a", "recv": 1}                           waits for one datagram (10 s at most)

Every received datagram is printed as one JSON line {"at": label, "start": start line, "body": body
text, "callid": Call-ID}; a receive that saw nothing prints {"at": label, "timeout": true}.
HOST (and ADDRESS) must be a loopback address, unless the client runs inside the private network
namespace of tools/netns-run (TAVRINE_NETNS=1); anything else is refused with exit code 2.
"""
import ipaddress
import json
import os
import socket
import sys

HANG_GUARD_S = 60.0


def message(method_line, call_id, cseq, cseq_method, body):
    data = body.encode("utf-8")
    head = (
        f"{method_line}\r\n"
        f"Via: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bKpy{cseq}\r\n"
        f"Call-ID: {call_id}\r\n"
        f"From: <sip:pyclient@127.0.0.1>;tag=py{cseq}\r\n"
        f"To: <sip:dc@127.0.0.1>\r\n"
        f"CSeq: {cseq} {cseq_method}\r\n"
        f"Content-Type: json\r\n"
        f"Content-Length: {len(data)}\r\n\r\n"
    )
    return head.encode("latin-1") + data


def request(step, cseq):
    name = step["request"]
    body = {"Name": name, "SessionID": "0x00000001", name: {"id": step.get("id", 0)}}
    call_id = f"XCID_PYAPP_PYRUN_py_1_0_{step.get('msgid', 0)}_0_0"
    return message("MESSAGE sip:dc@127.0.0.1 SIP/2.0", call_id, cseq, "MESSAGE", json.dumps(body))


def response(step, cseq):
    body = {"Name": step.get("name", ""), "SessionID": "0x00000001"}
    if "ret" in step:
        body["Ret"] = step["ret"]
    body.update(step.get("extra", {}))
    call_id = f"XCID_PYAPP_PYRUN_py_1_0_0_0_{step['pending']}"
    status = step["response"]
    return message(f"SIP/2.0 {status} OK", call_id, cseq, "MESSAGE", json.dumps(body))


def parse(data):
    text = data.decode("latin-1")
    head, _, body = text.partition("\r\n\r\n")
    lines = head.split("\r\n")
    call_id = ""
    for line in lines[1:]:
        key, _, value = line.partition(":")
        if key.strip().lower() == "call-id":
            call_id = value.strip()
    return {"start": lines[0], "body": body, "callid": call_id}


def main():
    args = sys.argv[1:]
    bind = "127.0.0.1"
    if "--bind" in args:
        at = args.index("--bind")
        bind = args[at + 1]
        del args[at : at + 2]
    host, port, steps = args[0], int(args[1]), json.loads(args[2])
    inside_namespace = os.environ.get("TAVRINE_NETNS") == "1"
    for address in (host, bind):
        if not inside_namespace and not ipaddress.ip_address(address).is_loopback:
            print("xsip_udp_client: %s is no loopback address and this is no test namespace" % address,
                  file=sys.stderr)
            sys.exit(2)
    sockets = {}
    for cseq, step in enumerate(steps, start=1):
        label = step["from"]
        if label not in sockets:
            s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            s.bind((bind, 0))
            s.settimeout(HANG_GUARD_S)
            sockets[label] = s
        s = sockets[label]
        if "request" in step:
            s.sendto(request(step, cseq), (host, port))
        elif "response" in step:
            s.sendto(response(step, cseq), (host, port))
        elif "raw" in step:
            s.sendto(step["raw"].encode("latin-1"), (host, port))
        elif "recv" in step:
            try:
                data, _ = s.recvfrom(65536)
                out = parse(data)
                out["at"] = label
            except socket.timeout:
                out = {"at": label, "timeout": True}
            print(json.dumps(out), flush=True)
    for s in sockets.values():
        s.close()


if __name__ == "__main__":
    main()
