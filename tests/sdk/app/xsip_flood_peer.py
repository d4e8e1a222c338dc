#!/usr/bin/env python3
"""A hostile XSIP peer written from the peer's side: it sends "SetLogLevel" requests
(SET_PARAMETER) as fast as the connection takes them and never reads a byte of the answers.

    xsip_flood_peer.py listen          listens on 127.0.0.1 (a port of the kernel's choice) and
                                       floods every connection it accepts, one after the other; as
                                       the server a client logs in at, it first reads the client's
                                       login and lets it in, so that the client's wait for that
                                       answer never ends the connection, however slowly the flood
                                       fills the client's queue
    xsip_flood_peer.py connect PORT    connects to 127.0.0.1:PORT and floods that connection

The only line it prints is its listening port, or for "connect" its own local port. It runs until it
is killed; a connection that breaks is closed and, when listening, the next one accepted. Killed, it
leaves unread answers behind, so the kernel resets its connections.
"""
import socket
import sys

BATCH = 64


def request(cseq):
    body = '{"Name":"SetLogLevel","SessionID":"0x0000abcd","SetLogLevel":{"nParam1":3}}'
    return (
        "SET_PARAMETER sip:client@127.0.0.1 SIP/2.0\r\n"
        f"Via: SIP/2.0/TCP 127.0.0.1:5060;branch=z9hG4bKflood{cseq}\r\n"
        "Call-ID: XCID_FLOOD_RUN_server_1_0_0_0_0\r\n"
        "From: <sip:server@127.0.0.1>;tag=floodfrom\r\n"
        "To: <sip:client@127.0.0.1>\r\n"
        f"CSeq: {cseq} SET_PARAMETER\r\n"
        "Content-Type: json_xmsg\r\n"
        f"Content-Length: {len(body)}\r\n\r\n{body}"
    ).encode("ascii")


def read_request(connection):
    """The next request on the connection as (start line, {lower-case header: value}); None when the
    connection ends first."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = connection.recv(4096)
        if not chunk:
            return None
        data += chunk
    head, rest = data.split(b"\r\n\r\n", 1)
    lines = head.decode("latin-1").split("\r\n")
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    length = int(headers.get("content-length", "0") or 0)
    while len(rest) < length:
        chunk = connection.recv(length - len(rest))
        if not chunk:
            return None
        rest += chunk
    return lines[0], headers


def let_in(connection):
    """Reads the client's login and answers it 200 OK with a session; False when it never came."""
    request = read_request(connection)
    if request is None or not request[0].startswith(("REGISTER ", "LOGIN ")):
        return False
    headers = request[1]
    body = '{"Name":"","Ret":0,"StrRet":"OK","ObjectID":1,"SessionID":"0x0000abcd"}'
    answer = (
        "SIP/2.0 200 OK\r\n"
        f"Via: {headers.get('via', '')}\r\n"
        f"Call-ID: {headers.get('call-id', '')}\r\n"
        f"From: {headers.get('from', '')}\r\n"
        f"To: {headers.get('to', '')};tag=floodto\r\n"
        f"CSeq: {headers.get('cseq', '')}\r\n"
        "Content-Type: json\r\n"
        f"Content-Length: {len(body)}\r\n\r\n{body}"
    ).encode("latin-1")
    connection.sendall(answer)
    return True


def flood(connection):
    cseq = 0
    try:
        while True:
            batch = b"".join(request(cseq + i) for i in range(BATCH))
            cseq += BATCH
            connection.sendall(batch)
    except OSError:
        pass
    connection.close()


def main():
    mode = sys.argv[1] if len(sys.argv) > 1 else ""
    if mode == "listen":
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.bind(("127.0.0.1", 0))
        listener.listen(4)
        print(listener.getsockname()[1], flush=True)
        while True:
            connection, _ = listener.accept()
            try:
                if not let_in(connection):
                    connection.close()
                    continue
            except OSError:
                connection.close()
                continue
            flood(connection)
    elif mode == "connect" and len(sys.argv) > 2:
        connection = socket.create_connection(("127.0.0.1", int(sys.argv[2])))
        print(connection.getsockname()[1], flush=True)
        flood(connection)
    else:
        print(__doc__, file=sys.stderr)
        sys.exit(2)


if __name__ == "__main__":
    main()
