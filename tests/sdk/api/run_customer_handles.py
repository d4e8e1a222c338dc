#!/usr/bin/env python3
"""Starts devsim with one device that holds the requests of the short-lived objects until it is told
otherwise, a live stream, a recording and serial port data; runs the C program that gives every
export that takes a handle the handles of every kind; then reads from devsim's record that the
talk, the serial port and the cloud upgrade reached the device once each after that walk, and stops
devsim. The stream and the recording are raw bytes: the sessions deliver them as blocks, unparsed.

Usage: run_customer_handles.py <devsim> <customer_handles>
"""
import json
import os
import random
import socket
import sys
import tempfile

from devsim_program import loopback_block, run_against_devsim

# The live start, the download's start, the upgrade's start, file blocks and the reset-password
# request.
HELD = [1410, 1420, 1520, 3502, 1650]


def control(port, request):
    with socket.create_connection(('127.0.0.1', int(port)), timeout=60) as link:
        link.sendall((json.dumps(request) + '\n').encode())
        answer = b''
        while not answer.endswith(b'\n'):
            piece = link.recv(65536)
            if not piece:
                break
            answer += piece
    return json.loads(answer)


def check_record(port):
    """0 when devsim saw what the program's objects sent once the walk was over, else 1."""
    record = control(port, {'cmd': 'get_record', 'device': 'dev'})['record']
    media = record['media']
    talk = [m for m in media if m.get('event') == 'talk']
    serial = [m.get('request', {}).get('Action') for m in media if m.get('event') == 'serial']
    cloud_stops = [m for m in record['messages'] if m['id'] == 2004]
    failures = []
    if len(talk) != 1:
        failures.append(f'one talk block reached the device, not {len(talk)}')
    if serial != ['Start', 'Stop']:
        failures.append(f'the serial port started and stopped once, not {serial}')
    if len(cloud_stops) != 1:
        failures.append(f'the cloud upgrade was stopped once, not {len(cloud_stops)} times')
    for failure in failures:
        print(f'FAILED: {failure}', file=sys.stderr)
    return 1 if failures else 0


def main(argv):
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    devsim, program = argv[1], argv[2]
    address = f'{loopback_block()}.1'
    generator = random.Random(11)
    with tempfile.TemporaryDirectory(prefix='ulvar-handles-') as folder:
        files = {name: bytes(generator.randrange(256) for _ in range(size))
                 for name, size in (('stream.bin', 24000), ('recording.bin', 30000), ('firmware.bin', 30000),
                                    ('send.bin', 30000))}
        for name, data in files.items():
            with open(os.path.join(folder, name), 'wb') as f:
                f.write(data)
        configuration = {'devices': [{
            'id': 'dev', 'address': address, 'password': 'secret',
            'faults': {'hold': HELD, 'progress': [20, 100], 'upgrade_result': 100, 'progress_interval_ms': 5},
            'media': {'stream': os.path.join(folder, 'stream.bin'), 'recording': os.path.join(folder, 'recording.bin'),
                      'serial_data': 'a1b2c3d4', 'seed': 7, 'max_piece': 2000}}]}
        command = lambda port: [program, address, '34567', 'secret', port, folder, str(len(files['stream.bin'])),
                                str(len(files['recording.bin']))]
        return run_against_devsim(devsim, configuration, folder, command, check=check_record)


if __name__ == '__main__':
    sys.exit(main(sys.argv))
