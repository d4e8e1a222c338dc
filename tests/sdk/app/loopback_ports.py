"""A port for a program under test to bind: one the kernel never hands out itself.

A port picked as free and bound later by the program could be handed, in between, to any process's
outgoing connection or to a socket bound to port 0, for the kernel gives those ports from its ephemeral
range. A port outside that range can be taken only by a bind that names it."""
import random
import socket


def _bindable(kind, port):
    # Bound to every address without address reuse: any socket holding the port stands in the way.
    with socket.socket(socket.AF_INET, kind) as s:
        try:
            s.bind(("0.0.0.0", port))
            return True
        except OSError:
            return False


def port_outside_ephemeral_range(taken=()):
    """A random port outside the ephemeral range that no TCP or UDP socket holds now and that is not
    one of `taken` (ports picked before and not bound yet)."""
    with open("/proc/sys/net/ipv4/ip_local_port_range") as table:
        low, high = (int(field) for field in table.read().split())
    # Below the range from 10000 (clear of the ports services use), then above it.
    spans = [span for span in ((10000, low - 1), (high + 1, 65535)) if span[0] <= span[1]]
    for _ in range(200):
        port = random.randint(*random.choice(spans))
        if port not in taken and _bindable(socket.SOCK_STREAM, port) and _bindable(socket.SOCK_DGRAM, port):
            return port
    raise RuntimeError("no free port outside the ephemeral range")
