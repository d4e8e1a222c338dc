#!/usr/bin/env python3
"""Encodes a short H.264 clip with ffmpeg (x264), wraps it with streamgen in the device frame stream
dated one picture a second from 2024-01-05 10:00:00, starts devsim with one device that holds it as
its recording, runs the C playback program against it and stops devsim; the program's exit status
is the result.

Usage: run_customer_playback.py <devsim> <streamgen> <customer_playback>
"""
import os
import sys
import tempfile

from devsim_program import encode_clip, loopback_block, run_against_devsim, wrap_clip


def main(argv):
    if len(argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    devsim, streamgen, program = argv[1], argv[2], argv[3]
    address = f'{loopback_block()}.1'
    with tempfile.TemporaryDirectory(prefix='ulvar-playback-') as folder:
        clip = encode_clip(folder, 50)
        recording = os.path.join(folder, 'recording.std')
        wrap_clip(streamgen, clip, recording, ['--fps', '1', '--date', '2024-01-05 10:00:00'])
        configuration = {'devices': [{'id': 'dev', 'address': address, 'password': 'secret',
                                      'media': {'recording': recording, 'seed': 5, 'max_piece': 2000}}]}
        return run_against_devsim(devsim, configuration, folder,
                                  [program, address, '34567', 'secret', str(os.path.getsize(recording))])


if __name__ == '__main__':
    sys.exit(main(sys.argv))
