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
RECORDINGS = [
    {'FileName': '/idea0/2026-12-01/001/10.00.00-10.10.00[M].h264', 'BeginTime': '2026-12-01 10:00:00',
     'EndTime': '2026-12-01 10:10:00', 'DiskNo': 0, 'FileLength': 2048, 'SerialNo': 1},
    {'FileName': '/mnt/sdb/2026-12-01/003/11.00.00-11.30.00[H](2).h264', 'BeginTime': '2026-12-01 11:00:00',
     'EndTime': '2026-12-01 11:30:00', 'DiskNo': 1, 'FileLength': 8192, 'SerialNo': 2},
    {'FileName': '/idea0/2026-12-01/001/12.00.00-12.10.00[M].h264', 'BeginTime': '2026-12-01 12:00:00',
     'EndTime': '2026-12-01 12:10:00', 'DiskNo': 0, 'FileLength': 4096, 'SerialNo': 3},
]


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
                                    'faults': {'reboot_silence_s': 0, 'progress_interval_ms': 5},
                                    'recordings': RECORDINGS}]}, f)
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
