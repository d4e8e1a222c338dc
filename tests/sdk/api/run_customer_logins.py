#!/usr/bin/env python3
"""Starts devsim with devices on loopback addresses that report different channel counts (two that
answer in clear, two under the payload cipher, one of each kind writing every reply in small pieces
with pauses between them), runs customer_logins against all of them at once and stops devsim; the
program's exit status is the result.

Usage: run_customer_logins.py <devsim> <customer_logins> <rounds>
"""
import sys
import tempfile

from devsim_program import loopback_block, run_against_devsim

CIPHER_OFFER = {'answer': 'clear', 'rsa': True, 'aes': True, 'md5': False, 'none': False}
SPLIT = {'size': 16, 'delay_ms': 1}
# id: (channels and extra channels the login reply reports, sealed, written in pieces)
DEVICES = {
    'clear': ((1, 0), False, False),
    'clear-many': ((16, 4), False, False),
    'clear-pieces': ((3, 0), False, True),
    'sealed': ((4, 2), True, False),
    'sealed-many': ((32, 0), True, False),
    'sealed-pieces': ((8, 1), True, True),
}


def main(argv):
    if len(argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    devsim, program, rounds = argv[1:]
    block = loopback_block()
    devices, arguments = [], []
    for number, (name, ((channels, extra), sealed, pieces)) in enumerate(DEVICES.items(), start=1):
        address = f'{block}.{number}'
        faults = {'login_reply': {'ChannelNum': channels, 'ExtraChannel': extra}, 'reboot_silence_s': 0}
        if pieces:
            faults['split'] = SPLIT
        device = {'id': name, 'address': address, 'password': 'secret', 'faults': faults}
        if sealed:
            device['encryption'] = CIPHER_OFFER
        devices.append(device)
        arguments.append(f'{address}:{channels + extra}')
    with tempfile.TemporaryDirectory(prefix='ulvar-logins-') as folder:
        return run_against_devsim(devsim, {'devices': devices}, folder,
                                  [program, '34567', 'secret', rounds] + arguments)


if __name__ == '__main__':
    sys.exit(main(sys.argv))
