#!/usr/bin/env python3
"""Starts devsim with the devices of customer_logouts on loopback addresses (one that stays away
after a restart, the others back at once; two of the racing ones under the payload cipher), runs
the program against them and stops devsim; the program's exit status is the result.

Usage: run_customer_logouts.py <devsim> <customer_logouts> <rounds>
"""
import sys
import tempfile

from devsim_program import loopback_block, run_against_devsim

CIPHER_OFFER = {'answer': 'clear', 'rsa': True, 'aes': True, 'md5': False, 'none': False}
# id: (seconds the device refuses connections after a restart, sealed), in the program's order
DEVICES = {
    'lost': (3600, False),
    'back': (0, False),
    'login': (0, False),
    'inside': (0, False),
    'race-clear': (0, False),
    'race-clear-2': (0, False),
    'race-sealed': (0, True),
    'race-sealed-2': (0, True),
}


def main(argv):
    if len(argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    devsim, program, rounds = argv[1:]
    block = loopback_block()
    devices, hosts = [], []
    for number, (name, (silence, sealed)) in enumerate(DEVICES.items(), start=1):
        address = f'{block}.{number}'
        device = {'id': name, 'address': address, 'password': 'secret', 'faults': {'reboot_silence_s': silence}}
        if sealed:
            device['encryption'] = CIPHER_OFFER
        devices.append(device)
        hosts.append(address)
    with tempfile.TemporaryDirectory(prefix='ulvar-logouts-') as folder:
        return run_against_devsim(devsim, {'devices': devices}, folder,
                                  [program, '34567', 'secret', rounds] + hosts)


if __name__ == '__main__':
    sys.exit(main(sys.argv))
