#!/usr/bin/env python3
"""Encodes a short H.264 clip with ffmpeg (x264), wraps it with streamgen in the device frame stream
dated one picture a second from 2024-01-05 10:00:00, starts devsim with two devices that hold it as
their recording (the second goes silent after a third of it until it is started again), runs the C
playback program against them and stops devsim; the program's exit status is the result.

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
    net = loopback_block()
    address, stalling = f'{net}.1', f'{net}.2'
    with tempfile.TemporaryDirectory(prefix='ulvar-playback-') as folder:
        clip = encode_clip(folder, 50)
        recording = os.path.join(folder, 'recording.std')
        wrap_clip(streamgen, clip, recording, ['--fps', '1', '--date', '2024-01-05 10:00:00'])
        size = os.path.getsize(recording)
        stall = size // 3
        media = {'recording': recording, 'seed': 5, 'max_piece': 2000}
        configuration = {'devices': [{'id': 'dev', 'address': address, 'password': 'secret', 'media': media},
                                     {'id': 'stalling', 'address': stalling, 'password': 'secret',
                                      'media': dict(media, recording_stall_after=stall)}]}
        return run_against_devsim(devsim, configuration, folder,
                                  [program, address, '34567', 'secret', str(size), stalling, str(stall)])


if __name__ == '__main__':
    sys.exit(main(sys.argv))
