#!/usr/bin/env python3
"""Starts devsim with two devices on loopback addresses, one that speaks in clear and one whose
bodies travel under the payload cipher, both with serial port data, runs a C
program (customer_sealed_bodies, customer_bodies, customer_export_pieces) against them in a scratch
folder (its further arguments after the folder) and stops devsim; the program's exit status is the
result.

Usage: run_customer_sealed_bodies.py <devsim> <program> [argument ...]
"""
import sys
import tempfile

from devsim_program import loopback_block, run_against_devsim

CIPHER_OFFER = {'answer': 'clear', 'rsa': True, 'aes': True, 'md5': False, 'none': False}


def main(argv):
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    devsim, program, more = argv[1], argv[2], argv[3:]
    block = loopback_block()
    clear, sealed = f'{block}.1', f'{block}.2'
    with tempfile.TemporaryDirectory(prefix='ulvar-sealed-bodies-') as folder:
        device = {'password': 'secret', 'media': {'serial_data': '0102'}}
        configuration = {'devices': [dict(device, id='clear', address=clear),
                                     dict(device, id='sealed', address=sealed, encryption=CIPHER_OFFER)]}
        return run_against_devsim(devsim, configuration, folder,
                                  lambda control: [program, clear, sealed, '34567', 'secret', control, folder] + more)


if __name__ == '__main__':
    sys.exit(main(sys.argv))
