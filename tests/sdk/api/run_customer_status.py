#!/usr/bin/env python3
"""Starts devsim with one device that answers LAN searches and network changes by broadcast, runs
the C status program against it and stops devsim; the program's exit status is the result. Both
broadcast: this runs only inside the network namespace of tools/netns-run (exit 77 elsewhere).

Usage: run_customer_status.py <devsim> <customer_status>
"""
import os
import random
import sys
import tempfile

from devsim_program import run_against_devsim

SKIP = 77


def in_private_namespace():
    """netns-run says so in the environment, and an ancestor's network namespace differs from ours,
    so that a stray variable on the host never lets the program broadcast there."""
    if os.environ.get('TAVRINE_NETNS') != '1':
        return False
    try:
        own = os.readlink('/proc/self/ns/net')
    except OSError:
        return False
    pid = os.getppid()
    while pid > 1:
        try:
            if os.readlink(f'/proc/{pid}/ns/net') != own:
                return True
        except OSError:
            pass
        try:
            with open(f'/proc/{pid}/status', encoding='utf-8') as status:
                parents = [line for line in status if line.startswith('PPid:')]
        except OSError:
            return False
        pid = int(parents[0].split()[1]) if parents else 0
    return False


def main(argv):
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    if not in_private_namespace():
        print('broadcasts: run under tools/netns-run', file=sys.stderr)
        return SKIP
    devsim, program = argv[1], argv[2]
    second, third = random.randint(16, 249), random.randint(1, 249)
    address = f'127.{second}.{third}.1'
    serial = f'{second:08x}{third:08x}'
    mac = f'00:12:2c:{second:02x}:{third:02x}:01'
    configuration = {'discovery': {'port': 34569, 'any': True, 'broadcast_answers': True},
                     'devices': [{'id': 'dev', 'address': address, 'serial': serial, 'mac': mac,
                                  'password': 'secret'}]}
    with tempfile.TemporaryDirectory(prefix='ulvar-status-') as folder:
        return run_against_devsim(devsim, configuration, folder,
                                  [program, serial, address, '34567', mac, 'secret'])


if __name__ == '__main__':
    sys.exit(main(sys.argv))
