#!/usr/bin/env python3
"""Starts devsim with one device on a loopback address, writes a firmware file, runs a C program
against them and stops devsim; the program's exit status is the result. The road program gets the
device and the firmware file; the transfers program ("transfers") the device, devsim's control
port and a scratch folder.

Usage: run_customer_road.py <devsim> <program> [transfers]
"""
import json
import os
import random
import subprocess
import sys
import tempfile

FIRMWARE_SIZE = 49152 + 1000


def main(argv):
    if len(argv) not in (3, 4) or (len(argv) == 4 and argv[3] != 'transfers'):
        print(__doc__, file=sys.stderr)
        return 2
    devsim, program = argv[1], argv[2]
    transfers = len(argv) == 4
    address = f'127.{random.randint(16, 249)}.{random.randint(1, 249)}.1'
    with tempfile.TemporaryDirectory(prefix='ulvar-road-') as folder:
        config = os.path.join(folder, 'devsim.json')
        with open(config, 'w', encoding='utf-8') as f:
            json.dump({'devices': [{'id': 'dev', 'address': address, 'password': 'secret',
                                    'faults': {'reboot_silence_s': 0, 'progress_interval_ms': 5}}]}, f)
        firmware = os.path.join(folder, 'firmware.bin')
        with open(firmware, 'wb') as f:
            f.write(bytes((i * 7) & 0xFF for i in range(FIRMWARE_SIZE)))
        peer = subprocess.Popen([devsim, '--config', config], stdout=subprocess.PIPE, text=True)
        try:
            control = peer.stdout.readline().split()
            ready = peer.stdout.readline()
            if len(control) != 3 or not ready.startswith('ready'):
                print('devsim did not come up', file=sys.stderr)
                return 1
            # The program runs in the temporary folder: no SDKConfig.ini there.
            arguments = [address, '34567', 'secret', control[2], folder] if transfers else \
                [address, '34567', 'secret', firmware, str(FIRMWARE_SIZE)]
            return subprocess.run([program] + arguments, cwd=folder, timeout=240).returncode
        finally:
            peer.terminate()
            peer.wait(timeout=10)


if __name__ == '__main__':
    sys.exit(main(sys.argv))
