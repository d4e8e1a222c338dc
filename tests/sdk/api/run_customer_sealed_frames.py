#!/usr/bin/env python3
"""Frames of sealed media against the same stream in the clear, from C.

table: encodes an H.264 clip (x264) and an H.265 clip (x265), each wrapped by streamgen with audio
and dated; devsim sends each stream, live, played back and downloaded, in messages of 1 to 700 or
1 to 1,400 bytes cut by several seeds, from one device sealing its media with the payload cipher
and one sending the same messages in the clear. The C program records every frame each session
hands on. The clear download of a stream is the reference: each clear session hands on exactly its
frames and stamps (a live one all but the last, which its parser holds until a next unit). Each
sealed session hands on only reference frames, in order, every video frame with the reference's
stamp; after a frame passed over (by the reader, not the video the key-frame gate drops), no video
frame but a key frame until one has come; audio with the reference's stamp, or 0 (no time) where the
stream's first key frame was passed over, until the next; each place where frames were passed over
is told in the log before the session's end (its end state, or its stop's return), and with losses
this rare, each loss in a line of its own. The video the sealed session hands on decodes (ffmpeg)
to the clip's own pictures.

flood: download sessions of streams whose every unit (20, 200 or 1,000 bytes) comes in two sealed
messages, the first ending on a data zero, so that two readings fit every unit alike and each one
is passed over, a playback by name of such a stream of 200-byte units, a live session of one whose
last units come whole, which the caller stops once the last has come, and a download and a live
session of one with bytes that start no unit after its last: the session's loss lines stay within
the bound of the library's allowance for the time the run took, and the units that those before
the session's end (its end state, or its stop's return) count, with those handed on, are every
unit of the stream (before the stray bytes, whose session must say before its end that it ends
with -99977). A recording that the library started over (its link went down, or a reading was
dropped) reads units twice or ends early: it is named, and its units are not counted.

Usage: run_customer_sealed_frames.py <devsim> <streamgen> <customer_sealed_frames> table|flood
"""
import os
import random
import re
import subprocess
import sys
import tempfile
import time

from devsim_program import loopback_block, run_against_devsim, units_of

# Media ids a clear device leaves out of its cipher.
CLEAR_MEDIA = [1412, 1422, 1426, 2064, 3016]
# The units at the end of a stream that go one a message: a stream whose end leaves two readings
# would hold its last units until a next body that never comes (that case has its own test), and
# a live session waits for the last one.
WHOLE_TAIL = 5
# The reasons the log gives for units passed over as a session starts over.
DROPPED = 'the reading of the frame stream ended while it held them'
STARTED_OVER = 'the stream started over while the frame parser held them'
# Bytes that start no unit, after a flood stream's units, and the reason the log gives for the end.
STRAY_BYTES = 7
NO_READING = 'no reading of the frame stream fits its bytes'
# The library's allowance of loss lines: this many at once, one more back every so many seconds.
LINES_AT_ONCE = 8
LINE_INTERVAL_S = 10
LOSS_LINE = re.compile(r'media session (\d+) passes over (\d+) units \((\d+) bytes\) of its messages \d+ '
                       r'(?:in (\d+) places|after)')


def encode(folder, codec, frames):
    """A 640x360 clip of the moving test picture, a key frame every 25 pictures, no B pictures."""
    path = os.path.join(folder, f'clip.{codec}')
    if codec == 'h264':
        encoder = ['-c:v', 'libx264', '-preset', 'veryfast', '-g', '25', '-bf', '0', '-f', 'h264']
    else:
        encoder = ['-c:v', 'libx265', '-preset', 'ultrafast', '-x265-params',
                   'keyint=25:min-keyint=25:bframes=0:log-level=error', '-f', 'hevc']
    subprocess.run(['ffmpeg', '-v', 'error', '-nostdin', '-f', 'lavfi', '-i', 'testsrc=size=640x360:rate=25',
                    '-frames:v', str(frames)] + encoder + [path], check=True, timeout=300)
    return path


def wrap(streamgen, codec, clip, out, annexb):
    subprocess.run([streamgen, '--codec', codec, '--input', clip, '--output', out, '--width', '640', '--height', '360',
                    '--audio', '--date', '2024-01-05 10:00:00', '--annexb-output', annexb],
                   check=True, timeout=60, stdout=subprocess.DEVNULL)


def random_cuts(stream, seed, most):
    """Message ends: pieces of 1 to most bytes, the last units one a message."""
    rng = random.Random(seed)
    units = units_of(stream)
    tail = units[-WHOLE_TAIL][0]
    cuts, at = [], 0
    while True:
        at += rng.randint(1, most)
        if at >= tail:
            break
        cuts.append(at)
    return cuts + [start for start, _, _ in units[-WHOLE_TAIL:]]


def framemd5(path, codec):
    """The md5 of each picture ffmpeg decodes from the file, in order."""
    run = subprocess.run(['ffmpeg', '-v', 'error', '-nostdin', '-f', 'h264' if codec == 'h264' else 'hevc', '-i', path,
                          '-f', 'framemd5', '-'], capture_output=True, text=True, timeout=120)
    return [line.rsplit(',', 1)[1].strip() for line in run.stdout.splitlines() if line and not line.startswith('#')]


def parse_output(text):
    handles = {int(i): int(h) for i, h in re.findall(r'^session (\d+) (\d+)$', text, re.MULTILINE)}
    frames = {}
    for i, kind, sub, stamp, length, digest in re.findall(r'^frame (\d+) (\d+) (\d+) (-?\d+) (\d+) ([0-9a-f]+)$', text,
                                                        re.MULTILINE):
        frames.setdefault(int(i), []).append((int(kind), int(sub), int(length), digest, int(stamp)))
    return handles, frames


def loss_lines(text, handle):
    """[(units, places)] of the session's loss lines."""
    return [(int(units), int(places) if places else 1) for h, units, _, places in LOSS_LINE.findall(text)
            if int(h) == handle]


def told_by_end(text, index):
    """The output up to the session's end: its end state or its stop's return, whichever came first.
    What the log tells after it, a caller that ends the library there never reads."""
    ends = [m.start() for m in re.finditer(rf'^(?:end of|stopped) session {index}$', text, re.MULTILINE)]
    return text[:min(ends)] if ends else text


def check_sealed(name, got, reference, places_told):
    """The failures of a sealed session's frames against the reference's."""
    failures = []
    matched = []
    r = 0
    for f in got:
        while r < len(reference) and reference[r][:4] != f[:4]:
            r += 1
        if r == len(reference):
            return [f'{name}: a frame handed on ({f[:4]}) is no frame of the stream, or out of order'], matched
        matched.append(r)
        r += 1
    at = dict(zip(matched, got))
    waiting = False  # frames were passed over since the last key frame handed on
    keyed = False  # a key frame was handed on: the clock is known
    events = 0
    new_event = True
    for index, ref in enumerate(reference[:matched[-1] + 1] if matched else []):
        kind, sub = ref[0], ref[1]
        f = at.get(index)
        if f is None:
            # Video the gate drops after a loss is no loss of its own.
            if not (waiting and kind == 1 and sub == 1) and new_event:
                events += 1
                new_event = False
            if not (waiting and kind == 1 and sub == 1):
                waiting = True
            continue
        new_event = True
        if kind == 1 and sub == 0:
            waiting = False
            keyed = True
        if kind == 1 and waiting:
            failures.append(f'{name}: reference frame {index}, a video frame that needs one passed over, is handed on')
        if kind == 1 and f[4] != ref[4]:
            failures.append(f'{name}: video frame {index} stamped {f[4]}, in the clear {ref[4]}')
        if kind == 2 and f[4] != ref[4] and not (waiting and not keyed and f[4] == 0):
            failures.append(f'{name}: audio frame {index} stamped {f[4]}, in the clear {ref[4]}')
    if events > places_told:
        failures.append(f'{name}: frames passed over in {events} places, the log tells {places_told}')
    return failures, matched


def table(devsim, streamgen, program, folder):
    net = loopback_block()
    streams = {}
    for codec in ('h264', 'h265'):
        clip = encode(folder, codec, 100)
        stream, annexb = os.path.join(folder, f'{codec}.std'), os.path.join(folder, f'{codec}.annexb')
        wrap(streamgen, codec, clip, stream, annexb)
        with open(stream, 'rb') as f:
            streams[codec] = (stream, f.read(), framemd5(annexb, codec))
    cases = []
    for codec in ('h264', 'h265'):
        for kind in ('live', 'play', 'download'):
            for most in (700, 1400):
                for seed in (1, 2, 3):
                    for sealed in (True, False):
                        cases.append((codec, kind, most, seed, sealed))
    # The reference of each stream: its clear download, the first such case's.
    devices, arguments = [], []
    for index, (codec, kind, most, seed, sealed) in enumerate(cases):
        path, stream, _ = streams[codec]
        media = {'stream' if kind == 'live' else 'recording': path,
                 'cuts': random_cuts(stream, seed * 10007 + most, most)}
        not_encrypt = [1006] + ([] if sealed else CLEAR_MEDIA) + [-1]
        address = f'{net}.{index + 1}'
        devices.append({'id': f'dev{index}', 'address': address, 'password': 'secret', 'media': media,
                        'encryption': {'answer': 'clear', 'not_encrypt': not_encrypt}})
        arguments.append(f'{kind},{address},{path}')
    output = []
    result = run_against_devsim(devsim, {'devices': devices}, folder, [program, 'secret'] + arguments, timeout=600,
                                output=output)
    text = output[0] if output else ''
    failures = 0 if result == 0 else 1
    handles, frames = parse_output(text)
    reference = {}
    for index, (codec, kind, _, _, sealed) in enumerate(cases):
        if kind == 'download' and not sealed and codec not in reference:
            reference[codec] = frames.get(index, [])
    for codec, path_stream in streams.items():
        units = len(units_of(path_stream[1]))
        if len(reference.get(codec, [])) != units:
            print(f'FAILED: the clear download of the {codec} stream handed on {len(reference.get(codec, []))} frames '
                  f'of its {units} units', file=sys.stderr)
            failures += 1
    totals = {}
    for index, (codec, kind, most, seed, sealed) in enumerate(cases):
        name = f'session {index} ({codec} {kind}, pieces to {most}, seed {seed}, {"sealed" if sealed else "clear"})'
        got = frames.get(index, [])
        ref = reference.get(codec, [])
        # A playback by time starts at the key frame of the time: the audio before it is none of it.
        if kind == 'play':
            ref = ref[next((i for i, f in enumerate(ref) if f[:2] == (1, 0)), len(ref)):]
        if not sealed:
            wanted = ref[:-1] if kind == 'live' else ref
            if got != wanted:
                print(f'FAILED: {name} handed on {len(got)} frames, not the {len(wanted)} of the clear stream with '
                      f'their stamps', file=sys.stderr)
                failures += 1
            continue
        lines = loss_lines(told_by_end(text, index), handles.get(index, -1))
        places = sum(p for _, p in lines)
        problems, matched = check_sealed(name, got, ref, places)
        if any(p > 1 for _, p in lines):
            problems.append(f'{name}: losses told together ({lines}), where each should have a line of its own')
        if not got:
            problems.append(f'{name}: handed on nothing')
        # The pictures decode to the clip's own.
        video_of_ref = [i for i, f in enumerate(ref) if f[0] == 1]
        ordinal = {r: k for k, r in enumerate(video_of_ref)}
        wanted_md5 = [streams[codec][2][ordinal[r]] for r in matched if r in ordinal]
        decoded = framemd5(os.path.join(folder, f'video-{index}.bin'), codec)
        if decoded != wanted_md5:
            problems.append(f'{name}: its video decodes to {len(decoded)} pictures, '
                            f'{sum(1 for a, b in zip(decoded, wanted_md5) if a != b)} of them not the clip\'s '
                            f'(wanted {len(wanted_md5)})')
        for problem in problems[:3]:
            print(f'FAILED: {problem}', file=sys.stderr)
        if len(problems) > 3:
            print(f'FAILED: {name}: {len(problems) - 3} more such faults', file=sys.stderr)
        failures += len(problems)
        video = sum(1 for f in ref if f[0] == 1)
        video_got = sum(1 for f in got if f[0] == 1)
        total = totals.setdefault((codec, most), [0, 0, 0, 0])
        total[0] += 1
        total[1] += video - video_got
        total[2] += places
        total[3] += len(got)
        print(f'{name}: {len(got)} of {len(ref)} frames, {video - video_got} video frames not handed on, '
              f'{places} losses told')
    for (codec, most), (sessions, lost, places, handed) in sorted(totals.items()):
        print(f'{codec}, pieces to {most}: {sessions} sealed sessions, {handed} frames handed on, {lost} video frames '
              f'not handed on, {places} losses told')
    if failures:
        show_log(text)
    return failures


def flood_stream(size, count, whole=0, stray=False):
    """count units of size bytes (audio units, 8-byte header), each with a zero about the middle of
    its payload and no other; and the message ends: after that zero, and after the unit, whose second
    message so has room for the zero among two zeros of padding at least; the last whole units one a
    message, which only one reading fits. With stray, bytes that start no unit follow the last unit
    in its message, and one more unit comes after them: no reading fits the stream there."""
    stream, cuts = bytearray(), []
    payload = size - 8
    zero = payload // 2
    while (size - (8 + zero + 1)) % 16 == 15:
        zero -= 1
    for i in range(count):
        body = bytearray([0x55 + i % 7] * payload)
        body[zero] = 0
        unit = bytes([0, 0, 1, 0xFA, 14, 2]) + payload.to_bytes(2, 'little') + bytes(body)
        cuts += ([] if i >= count - whole else [len(stream) + 8 + zero + 1]) + [len(stream) + size]
        stream += unit
    if stray:
        stream += bytes([0x5A] * STRAY_BYTES)
        cuts[-1] = len(stream)
        stream += unit
        cuts.append(len(stream))
    return bytes(stream), cuts


def flood(devsim, program, folder):
    net = loopback_block()
    # A live session ends when the caller stops it, once the stream's last unit came: its last
    # units are whole. Its losses since the last line allowed are told by the stop's return. With
    # stray bytes after the units counted, the session ends itself there (ULVR_EE_MEDIA_SEALED):
    # what it passed over is told before its end, and what comes after the stray bytes is no part
    # of it.
    cases = [(20, 25000, 'download', False), (200, 5000, 'download', False), (1000, 1000, 'download', False),
             (200, 2000, 'play_by_name', False), (200, 5000, 'live', False), (200, 2000, 'download', True),
             (200, 2000, 'live', True)]
    devices, arguments, sizes, pieces = [], [], [], []
    for index, (size, count, kind, stray) in enumerate(cases):
        stream, cuts = flood_stream(size, count, WHOLE_TAIL if kind == 'live' or stray else 0, stray)
        pieces.append([b - a for a, b in zip([0] + cuts, cuts)])
        path = os.path.join(folder, f'flood-{index}.std')
        with open(path, 'wb') as f:
            f.write(stream)
        sizes.append(len(stream))
        address = f'{net}.{index + 1}'
        devices.append({'id': f'dev{index}', 'address': address, 'password': 'secret',
                        'media': {'stream' if kind == 'live' else 'recording': path, 'cuts': cuts},
                        'encryption': {'answer': 'clear', 'not_encrypt': [1006, -1]}})
        arguments.append(f'{kind},{address},{path}')
    output = []
    began = time.monotonic()
    result = run_against_devsim(devsim, {'devices': devices}, folder, [program, 'secret'] + arguments, timeout=600,
                                output=output)
    seconds = time.monotonic() - began
    text = output[0] if output else ''
    failures = 0 if result == 0 else 1
    handles, frames = parse_output(text)
    # However slowly the run went, no session logs more than its allowance gives in that time.
    most = LINES_AT_ONCE + 1 + int(seconds / LINE_INTERVAL_S) + 1
    for index, (size, count, kind, stray) in enumerate(cases):
        handle = handles.get(index, -1)
        told = told_by_end(text, index)
        lines = loss_lines(text, handle)
        units = sum(u for u, _ in loss_lines(told, handle))
        handed = len(frames.get(index, []))
        # The bodies as sealed: each message's bytes and the 1 to 16 zeros of its padding.
        sealed = sum(n + 16 - n % 16 for n in pieces[index])
        print(f'{kind}, units of {size} bytes: {len(lines)} loss lines for {sizes[index]} bytes of units '
              f'({len(lines) / (sizes[index] / 1e6):.1f} per MB) in {sealed} bytes of sealed bodies '
              f'({len(lines) / (sealed / 1e6):.1f} per MB), in {seconds:.1f} s; {units} units told, '
              f'{handed} handed on, of {count}')
        if len(lines) > most:
            print(f'FAILED: {kind}, units of {size} bytes: {len(lines)} loss lines, more than the {most} the '
                  f'allowance gives in {seconds:.1f} s', file=sys.stderr)
            failures += 1
        again = started_over(told, handle, text, index, kind)
        if again:
            # A machine too busy for the library's limits in seconds (a device's answer, a
            # recording's data) makes it start the session over: units are read twice, or the
            # sending before the restart glued to the next ends the session (-99977).
            print(f'{kind}, units of {size} bytes: the session started over ({again}); its units are not counted')
        elif units + handed != count:
            print(f'FAILED: {kind}, units of {size} bytes: the lines before the session\'s end tell {units} units '
                  f'passed over and {handed} were handed on, of {count}', file=sys.stderr)
            failures += 1
        ended = re.search(rf'media session {handle} ends with -99977: .*{NO_READING}', told)
        if stray and not ended:
            print(f'FAILED: {kind}, units of {size} bytes, stray bytes after them: no line before the session\'s end '
                  f'says that it ends with -99977 as {NO_READING}', file=sys.stderr)
            failures += 1
    if failures:
        show_log(text)
    return failures


def started_over(told, handle, text, index, kind):
    """Why the recorded session started over before its end: its link went down after it was up,
    or a loss told units that a reading held as it was dropped; '' when it did not. A live session
    ends with its first link."""
    if kind == 'live':
        return ''
    found = re.search(rf'^states of session {index}:(( -?\d+)*)$', text, re.MULTILINE)
    states = [int(state) for state in found.group(1).split()] if found else []
    if 4 in states and 2 in states[states.index(4) + 1:]:
        return 'its link went down'
    if re.search(rf'media session {handle} passes over .*(?:{DROPPED}|{STARTED_OVER})', told):
        return 'it passed over what it held as it started over'
    return ''


def show_log(text, most=300):
    """The program's output but its frame lines, its last lines when there are many: what the library
    logged and the states each session reported, for a failure to be read."""
    lines = [line for line in text.splitlines() if not line.startswith('frame ')]
    if len(lines) > most:
        print(f'(the first {len(lines) - most} lines of the output left out)', file=sys.stderr)
    for line in lines[-most:]:
        print(line, file=sys.stderr)


def main(argv):
    if len(argv) != 5 or argv[4] not in ('table', 'flood'):
        print(__doc__, file=sys.stderr)
        return 2
    devsim, streamgen, program, mode = argv[1:]
    with tempfile.TemporaryDirectory(prefix='ulvar-sealed-frames-') as folder:
        failures = table(devsim, streamgen, program, folder) if mode == 'table' else flood(devsim, program, folder)
    return 0 if failures == 0 else 1


if __name__ == '__main__':
    sys.exit(main(sys.argv))
