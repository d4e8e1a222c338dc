#!/usr/bin/env python3
"""Encodes a short H.264 clip with ffmpeg (x264), wraps it in the device frame stream with audio
with streamgen, counts its pictures with ffprobe, starts devsim with one device that pushes that
stream on its media link, runs the C media program against it and stops devsim; the program's exit
status is the result.

Usage: run_customer_media.py <devsim> <streamgen> <customer_media>
"""
import os
import sys
import tempfile

from devsim_program import count_pictures, encode_clip, loopback_block, run_against_devsim, wrap_clip


def main(argv):
    if len(argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    devsim, streamgen, program = argv[1], argv[2], argv[3]
    address = f'{loopback_block()}.1'
    with tempfile.TemporaryDirectory(prefix='ulvar-media-') as folder:
        clip = encode_clip(folder, 30)
        pictures = count_pictures(clip)
        stream = os.path.join(folder, 'clip.std')
        made = wrap_clip(streamgen, clip, stream, ['--audio'])
        audio = made['units'] - made['pictures']
        configuration = {'devices': [{'id': 'dev', 'address': address, 'password': 'secret',
                                      'media': {'stream': stream, 'seed': 5, 'max_piece': 2000}}]}
        # The stream ends with a picture, which a live session holds until a next unit comes: every
        # audio unit comes before it.
        return run_against_devsim(devsim, configuration, folder,
                                  [program, address, '34567', 'secret', str(pictures - 1), str(audio),
                                   str(os.path.getsize(stream))])


if __name__ == '__main__':
    sys.exit(main(sys.argv))
