"""Runs a program of the SDK's users against devsim: starts devsim with the given configuration,
runs the program in the folder (no SDKConfig.ini there) once devsim is ready, and stops devsim;
picks the loopback addresses of its devices; makes the H.264 clip of the media programs with
ffmpeg (x264), wraps it with streamgen and counts its pictures with ffprobe; and cuts a frame
stream into its units. Shared by the run_customer_*.py scripts."""
import json
import os
import random
import subprocess
import sys


def run_against_devsim(devsim, configuration, folder, argv, timeout=240, check=None, output=None):
    """The program's exit status; 1 when devsim did not come up. argv is the program's command line,
    or a function of devsim's control port that gives it. check, when given, is a function of the
    control port called after a program that passed, while devsim still runs: its result is then
    the status. With a list as output, the program's standard output is appended to it as one text
    instead of shown."""
    config = os.path.join(folder, 'devsim.json')
    with open(config, 'w', encoding='utf-8') as f:
        json.dump(configuration, f)
    peer = subprocess.Popen([devsim, '--config', config], stdout=subprocess.PIPE, text=True)
    try:
        control = peer.stdout.readline().split()
        ready = peer.stdout.readline()
        if len(control) != 3 or not ready.startswith('ready'):
            print('devsim did not come up', file=sys.stderr)
            return 1
        command = argv(control[2]) if callable(argv) else argv
        if output is None:
            status = subprocess.run(command, cwd=folder, timeout=timeout).returncode
        else:
            run = subprocess.run(command, cwd=folder, timeout=timeout, stdout=subprocess.PIPE,
                                 text=True, errors='replace')
            output.append(run.stdout)
            status = run.returncode
        return check(control[2]) if status == 0 and check is not None else status
    finally:
        peer.terminate()
        peer.wait(timeout=60)


def loopback_block():
    """A random block 127.x.y of loopback addresses, away from 127.0.0.1, for the devices of a run:
    a block of its own for each of the runs that go on at once."""
    return f'127.{random.randint(16, 249)}.{random.randint(1, 249)}'


def encode_clip(folder, frames):
    """A 320x240 H.264 clip of the test picture (x264, a key frame every 10 pictures, no B
    pictures) of that many pictures in the folder: its path."""
    clip = os.path.join(folder, 'clip.h264')
    subprocess.run(['ffmpeg', '-v', 'error', '-f', 'lavfi', '-i', 'testsrc=size=320x240:rate=25', '-frames:v',
                    str(frames), '-c:v', 'libx264', '-preset', 'veryfast', '-g', '10', '-bf', '0', '-f', 'h264', clip],
                   check=True, timeout=120)
    return clip


def wrap_clip(streamgen, clip, output, extra):
    """Wraps the clip of encode_clip with streamgen in the device frame stream at output; extra are
    streamgen's further options. What streamgen says it wrote: the counts of its "pictures", its
    "units" (pictures and audio units) and its "bytes"."""
    made = subprocess.run([streamgen, '--codec', 'h264', '--input', clip, '--output', output, '--width', '320',
                           '--height', '240'] + extra, check=True, timeout=60, stdout=subprocess.PIPE, text=True)
    words = made.stdout.split()
    return {name: int(value) for name, value in zip(words[::2], words[1::2])}


def count_pictures(path):
    """The pictures ffprobe finds in an H.264 file."""
    probe = subprocess.run(['ffprobe', '-v', 'error', '-show_entries', 'packet=size', '-of', 'csv=p=0', path],
                           check=True, capture_output=True, text=True, timeout=60)
    return len([line for line in probe.stdout.splitlines() if line.strip()])


def units_of(stream):
    """(start, length, code) of each unit of the frame stream."""
    units = []
    at = 0
    while at + 16 <= len(stream):
        code = stream[at + 3]
        header, field, size = {0xFC: (16, 12, 3), 0xFE: (16, 12, 3), 0xED: (16, 12, 3), 0xEC: (24, 20, 3),
                               0xEE: (24, 20, 3), 0xEA: (16, 14, 2), 0xFA: (8, 6, 2), 0xF9: (8, 6, 2)}.get(
                                   code, (8, 4, 3))
        length = header + int.from_bytes(stream[at + field:at + field + size], 'little')
        units.append((at, length, code))
        at += length
    return units
