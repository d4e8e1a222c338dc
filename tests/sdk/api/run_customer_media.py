#!/usr/bin/env python3
"""Encodes a short H.264 clip with ffmpeg (x264), wraps it in the device frame stream with
streamgen, counts its pictures with ffprobe, starts devsim with one device that pushes that stream
on its media link, runs the C media program against it and stops devsim; the program's exit status
is the result.

Usage: run_customer_media.py <devsim> <streamgen> <customer_media>
"""
import json
import os
import random
import subprocess
import sys
import tempfile


def main(argv):
    if len(argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    devsim, streamgen, program = argv[1], argv[2], argv[3]
    address = f'127.{random.randint(16, 249)}.{random.randint(1, 249)}.1'
    with tempfile.TemporaryDirectory(prefix='ulvar-media-') as folder:
        clip = os.path.join(folder, 'clip.h264')
        subprocess.run(['ffmpeg', '-v', 'error', '-f', 'lavfi', '-i', 'testsrc=size=320x240:rate=25', '-frames:v',
                        '30', '-c:v', 'libx264', '-preset', 'veryfast', '-g', '10', '-bf', '0', '-f', 'h264', clip],
                       check=True, timeout=120)
        probe = subprocess.run(['ffprobe', '-v', 'error', '-show_entries', 'packet=size', '-of', 'csv=p=0', clip],
                               check=True, capture_output=True, text=True, timeout=60)
        pictures = len([line for line in probe.stdout.splitlines() if line.strip()])
        stream = os.path.join(folder, 'clip.std')
        subprocess.run([streamgen, '--codec', 'h264', '--input', clip, '--output', stream, '--width', '320',
                        '--height', '240', '--audio'], check=True, timeout=60)
        config = os.path.join(folder, 'devsim.json')
        with open(config, 'w', encoding='utf-8') as f:
            json.dump({'devices': [{'id': 'dev', 'address': address, 'password': 'secret',
                                    'media': {'stream': stream, 'seed': 5, 'max_piece': 2000}}]}, f)
        peer = subprocess.Popen([devsim, '--config', config], stdout=subprocess.PIPE, text=True)
        try:
            control = peer.stdout.readline().split()
            ready = peer.stdout.readline()
            if len(control) != 3 or not ready.startswith('ready'):
                print('devsim did not come up', file=sys.stderr)
                return 1
            # The stream ends with a picture, which a live session holds until a next unit comes.
            return subprocess.run([program, address, '34567', 'secret', str(pictures - 1),
                                   str(os.path.getsize(stream))], cwd=folder, timeout=240).returncode
        finally:
            peer.terminate()
            peer.wait(timeout=10)


if __name__ == '__main__':
    sys.exit(main(sys.argv))
