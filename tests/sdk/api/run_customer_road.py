#!/usr/bin/env python3
"""Starts devsim with one device on a loopback address, writes a firmware file, runs a C program
against them and stops devsim; the program's exit status is the result. The road program gets the
device and the firmware file; the transfers and the peers programs ("transfers", "peers") the
device, devsim's control port and a scratch folder; the program that stops the library with
everything open ("leaves") the device and the control port, and the library's last pass must find
no object left behind in what it printed.

Usage: run_customer_road.py <devsim> <program> [transfers | peers | leaves]
"""
import os
import sys
import tempfile

from devsim_program import loopback_block, run_against_devsim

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
    if len(argv) not in (3, 4) or (len(argv) == 4 and argv[3] not in ('transfers', 'peers', 'leaves')):
        print(__doc__, file=sys.stderr)
        return 2
    devsim, program = argv[1], argv[2]
    with_control = len(argv) == 4
    address = f'{loopback_block()}.1'
    with tempfile.TemporaryDirectory(prefix='ulvar-road-') as folder:
        firmware = os.path.join(folder, 'firmware.bin')
        with open(firmware, 'wb') as f:
            f.write(bytes((i * 7) & 0xFF for i in range(FIRMWARE_SIZE)))
        configuration = {'devices': [{'id': 'dev', 'address': address, 'password': 'secret',
                                      'faults': {'reboot_silence_s': 0, 'progress_interval_ms': 5},
                                      'recordings': RECORDINGS}]}
        if with_control and argv[3] == 'leaves':
            output = []
            status = run_against_devsim(devsim, configuration, folder,
                                        lambda control: [program, address, '34567', 'secret', control], output=output)
            text = output[0] if output else ''
            print(text)
            left = [line for line in text.splitlines() if 'Not Destory' in line]
            if left:
                print(f'FAILED: the stop left objects behind: {left}', file=sys.stderr)
                return 1
            return status
        if with_control:
            command = lambda control: [program, address, '34567', 'secret', control, folder]
        else:
            command = [program, address, '34567', 'secret', firmware, str(FIRMWARE_SIZE)]
        return run_against_devsim(devsim, configuration, folder, command)


if __name__ == '__main__':
    sys.exit(main(sys.argv))
