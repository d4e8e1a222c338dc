#!/usr/bin/env python3
"""Starts devsim with one device on a loopback address, writes a firmware file, runs the C road
program against them and stops devsim; the program's exit status is the result.

Usage: run_customer_road.py <devsim> <customer_road>
"""
import json
import os
import random
import subprocess
import sys
import tempfile

FIRMWARE_SIZE = 49152 + 1000


def main(argv):
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    devsim, program = argv[1], argv[2]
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
            return subprocess.run([program, address, '34567', 'secret', firmware, str(FIRMWARE_SIZE)],
                                  cwd=folder, timeout=240).returncode
        finally:
            peer.terminate()
            peer.wait(timeout=10)


if __name__ == '__main__':
    sys.exit(main(sys.argv))
