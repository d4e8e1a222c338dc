#!/usr/bin/env python3
"""Sealed media from C: encodes a short H.264 clip with ffmpeg (x264), counts its pictures with
ffprobe and wraps it with streamgen in the device frame stream (live, with audio) and as a dated
recording (also one with stray bytes after its 21st unit, sent a unit a message or with that unit
in two, one cut a byte before the end of a
picture whose missing byte the padding's zeros could stand in for, and one cut so that the zero
that would stand in for it is the padding of the message before the last, the recording sent a unit
a message but for that picture, in two). Starts devsim with one device a
session, each sealing its media messages with the payload cipher (its "NotEncryptMsgID" lists no
media id) or, for the clear sessions, sending them as they are under the same login cipher; runs the
C program over the table of sessions below (every kind of session, sealed and clear) and checks what
it printed: for every session that ended early the SDK's log line that says why (with
ULVR_EE_MEDIA_SEALED) and the one that names the unit the reading held as it failed, for every
session that read its frames none and every picture; the video
payloads of each parsed recording, read back, are the clip's pictures byte for byte and ffprobe
counts every picture in them.

The device of a face session pushes pictures with and without a trailing block.

Usage: run_customer_sealed_media.py <devsim> <streamgen> <customer_sealed_media>
"""
import os
import re
import sys
import tempfile

from devsim_program import count_pictures, encode_clip, loopback_block, run_against_devsim, units_of, wrap_clip

NO_READING = 'no reading of the frame stream fits its bytes'
TWO_READINGS = 'two readings of the frame stream fit its bytes alike'
RAW = 'raw blocks carry no lengths to tell the data from the padding'
MESSAGE = {'live': 1412, 'play': 1422, 'play_by_name': 1422, 'download': 1426, 'download_by_time': 1426,
           'face': 2064}
# The stray bytes of the stray recording, after its 21st unit.
STRAY_BYTES = 7
# Media ids a clear device leaves out of its cipher.
CLEAR_MEDIA = [1412, 1422, 1426, 2064, 3016]
# Face pictures, each but the last with its marker and trailing block.
FACES = [bytes(range(1, 101)) + b'\xff\xee\x00\x10' + b'b' * 16, b'\x33' * 57 + b'\xff\xee\x00\x05' + b'12345',
         b'\x44' * 40]


def cases(pictures, cut_pictures, cut_early_cuts, cut_early_pictures, held):
    """(kind, parse, sealed, media of the device, stream file key, expected end, pictures, log
    reasons); cut_pictures and cut_early_pictures: the pictures the cut recordings lack;
    cut_early_cuts: where the device ends the messages of the second one; held: those of the
    stray recording with the unit before its stray bytes in two (cut_before_stray)."""
    whole = {'whole_units': True}
    cut = {'seed': 5, 'max_piece': 2000}
    faces = {'face_pictures': [face.hex() for face in FACES]}
    # A live session in the clear holds the stream's last picture until a next unit comes: none
    # does. Sealed, the units read back are whole, the last one too.
    return [
        ('live', 1, True, whole, 'live', 'frames', pictures, []),
        ('play', 1, True, whole, 'recording', 'frames', pictures, []),
        ('play_by_name', 1, True, whole, 'recording', 'frames', pictures, []),
        # A message every 2 ms: each comes by itself.
        ('download', 1, True, dict(whole, interval_ms=2), 'recording', 'frames', pictures, []),
        # Cut at random points, a unit may hold zeros of its own at the end of one message and room
        # for them at the end of another: the recording is read whole, or up to there.
        ('play', 1, True, cut, 'recording', 'either', pictures, [None, TWO_READINGS]),
        # Each message with its own padding: raw blocks cannot lose it.
        ('live', 0, True, cut, 'live', 'sealed', 0, [RAW]),
        ('play', 0, True, cut, 'recording', 'sealed', 0, [RAW]),
        ('play_by_name', 0, True, cut, 'recording', 'sealed', 0, [RAW]),
        ('download', 0, True, cut, 'recording', 'sealed', 0, [RAW]),
        # The 21 units before the stray bytes are read back, then the session ends.
        ('play', 1, True, whole, 'stray', 'sealed', 21, [NO_READING]),
        ('download_by_time', 1, True, whole, 'stray', 'sealed', 21, [NO_READING]),
        # The same with the unit before the stray bytes in two messages: the reading fails holding
        # the first part, which it passes over (the log names it); the units before it are read back.
        ('play', 1, True, {'cuts': held['cuts']}, 'stray_held', 'sealed', held['pictures'], [NO_READING]),
        # The recording cut inside a picture, in clear and sealed: the cut picture is none, and the
        # sealed session cannot tell a cut from a picture that the padding's zeros complete: it
        # passes over the last unit and ends as a recording that ended.
        ('play', 1, False, whole, 'cut', 'frames', pictures - cut_pictures, []),
        ('play', 1, True, whole, 'cut', 'lossy', pictures - cut_pictures, []),
        # The same when the zero that would complete the picture comes from the padding of the
        # message before its last: the picture is none either.
        ('play', 1, True, {'cuts': cut_early_cuts}, 'cut_early', 'lossy', pictures - cut_early_pictures, []),
        ('download', 1, True, {'cuts': cut_early_cuts}, 'cut_early', 'lossy', pictures - cut_early_pictures, []),
        # Messages of up to 1,400 or 4,096 bytes cut anywhere: a unit two readings fit alike is passed
        # over (the library logs it), every other one is read but the pictures after it before the
        # next key frame, and the session ends as its kind does; a live one once the stream's last
        # unit that is no picture has come.
        ('play', 1, True, {'seed': 7, 'max_piece': 1400}, 'recording', 'lossy', pictures, []),
        ('play', 1, True, {'seed': 8, 'max_piece': 4096}, 'recording', 'lossy', pictures, []),
        ('download', 1, True, {'seed': 9, 'max_piece': 1400}, 'recording', 'lossy', pictures, []),
        ('download_by_time', 1, True, {'seed': 10, 'max_piece': 4096}, 'recording', 'lossy', pictures, []),
        ('live', 1, True, {'seed': 11, 'max_piece': 1400}, 'live', 'lossy', pictures, []),
        ('live', 1, True, {'seed': 12, 'max_piece': 4096}, 'live', 'lossy', pictures, []),
        # A picture's trailing block tells where both end; the last picture has none.
        ('face', 0, True, faces, 'faces', 'sealed', 2, [RAW]),
        # The same kinds with their media in the clear end as they always do.
        ('live', 1, False, cut, 'live', 'frames', pictures - 1, []),
        ('play', 1, False, cut, 'recording', 'frames', pictures, []),
        ('download_by_time', 1, False, cut, 'recording', 'frames', pictures, []),
        ('face', 0, False, faces, 'faces', 'frames', len(FACES), []),
    ]


def main(argv):
    if len(argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    devsim, streamgen, program = argv[1], argv[2], argv[3]
    net = loopback_block()
    with tempfile.TemporaryDirectory(prefix='ulvar-sealed-') as folder:
        clip = encode_clip(folder, 50)
        pictures = count_pictures(clip)
        files = {key: os.path.join(folder, key + '.std') for key in ('live', 'recording', 'stray')}
        files['faces'] = os.path.join(folder, 'faces.bin')
        with open(files['faces'], 'wb') as f:
            f.write(b''.join(FACES))
        annexb = os.path.join(folder, 'recording.h264')
        dated = ['--fps', '1', '--date', '2024-01-05 10:00:00']
        for key, extra in (('live', ['--audio']), ('recording', dated + ['--annexb-output', annexb]),
                           ('stray', dated + ['--garbage-after', '20', '--garbage-bytes', str(STRAY_BYTES)])):
            wrap_clip(streamgen, clip, files[key], extra)
        with open(files['recording'], 'rb') as f:
            cut, cut_pictures = cut_in_a_picture(f.read())
        files['cut'] = os.path.join(folder, 'cut.std')
        with open(files['cut'], 'wb') as f:
            f.write(cut)
        with open(files['stray'], 'rb') as f:
            held = cut_before_stray(f.read())
        files['stray_held'] = files['stray']
        with open(files['recording'], 'rb') as f:
            cut_early, cut_early_cuts, cut_early_pictures = cut_after_a_message(f.read())
        files['cut_early'] = os.path.join(folder, 'cut_early.std')
        with open(files['cut_early'], 'wb') as f:
            f.write(cut_early)
        table = cases(pictures, cut_pictures, cut_early_cuts, cut_early_pictures, held)
        devices, arguments = [], []
        for index, (kind, parse, sealed, media, key, end, count, _) in enumerate(table):
            address = f'{net}.{index + 1}'
            if key in ('recording', 'stray', 'stray_held', 'cut', 'cut_early'):
                media = dict(media, recording=files[key])
            elif key == 'live':
                media = dict(media, stream=files[key])
            not_encrypt = [1006] + ([] if sealed else CLEAR_MEDIA) + [-1]
            devices.append({'id': f'dev{index}', 'address': address, 'password': 'secret', 'media': media,
                            'encryption': {'answer': 'clear', 'not_encrypt': not_encrypt}})
            arguments.append(f'{kind},{parse},{address},{files[key]},{end},{count}')
        output = []
        result = run_against_devsim(devsim, {'devices': devices}, folder, [program, 'secret'] + arguments,
                                    output=output)
        text = output[0] if output else ''
        failures = 0 if result == 0 else 1
        handles = dict(re.findall(r'^session (\d+) (\d+)$', text, re.MULTILINE))
        counts = {int(i): int(n) for i, n in re.findall(r'^pictures of session (\d+): (\d+)$', text, re.MULTILINE)}
        for index, (kind, parse, _, _, key, end, count, reasons) in enumerate(table):
            handle = handles.get(str(index))
            if handle is None:
                print(f'FAILED: session {index} did not open', file=sys.stderr)
                failures += 1
                continue
            ends = [line for line in text.splitlines() if f'media session {handle} ends' in line]
            wanted = [f'media session {handle} ends with -99977: the device seals its messages {MESSAGE[kind]} with '
                      f'the payload cipher, and {reason}' for reason in reasons if reason]
            logged_as_wanted = len(ends) == 1 and any(ends[0].endswith(line) for line in wanted)
            if not (logged_as_wanted or (not ends and (not reasons or None in reasons))):
                print(f'FAILED: session {index} logged {ends}, wanted one of {wanted or "nothing"}', file=sys.stderr)
                failures += 1
            if key == 'stray_held':
                named = (f'media session {handle} passes over 1 units ({held["bytes"]} bytes) of its messages '
                         f'{MESSAGE[kind]} after {held["after"]} bytes: {NO_READING}')
                if not any(line.endswith(named) for line in text.splitlines()):
                    print(f'FAILED: session {index} did not name the unit it held as it failed: "{named}"',
                          file=sys.stderr)
                    failures += 1
            passed = sum(int(n) for n in re.findall(rf'media session {handle} passes over (\d+) units', text))
            if end == 'lossy':
                read_back = counts.get(index, 0)
                # A line tells one loss, or several told together "in N places".
                losses = sum(int(places or 1) for places in re.findall(
                    rf'media session {handle} passes over \d+ units \(\d+ bytes\) of its messages \d+ '
                    rf'(?:in (\d+) places|after)', text))
                got = {int(at) for at in re.findall(rf'^picture of session {index} at (\d+)$', text, re.MULTILINE)}
                with open(files[key], 'rb') as f:
                    gaps = missing_runs(f.read(), got)
                # Each run of pictures missing is a loss the library told: the units passed over and
                # the pictures after a key frame passed over, up to the next key frame.
                if ends or read_back == 0 or read_back > count or gaps > losses:
                    print(f'FAILED: session {index} read {read_back} of {count} pictures, passed over {passed} units '
                          f'and logged {ends}: not every unit but those passed over, or not a whole session',
                          file=sys.stderr)
                    failures += 1
                print(f'session {index} ({kind}): {read_back} of {count} pictures, {passed} units passed over')
                for line in text.splitlines():
                    if f'media session {handle} passes over' in line:
                        print(line)
                continue
            if not ends and counts.get(index) != count:
                print(f'FAILED: session {index} read {counts.get(index)} pictures without ending early, wanted {count}',
                      file=sys.stderr)
                failures += 1
            played = os.path.join(folder, f'played-{index}.h264')
            if parse == 1 and end == 'frames' and key == 'recording':
                if read(played) != read(annexb) or count_pictures(played) != pictures:
                    print(f'FAILED: session {index} played other pictures than the recording holds', file=sys.stderr)
                    failures += 1
        return 0 if failures == 0 else 1


def missing_runs(stream, got):
    """The runs of whole pictures of the stream, one after another, not among those read back
    (their offsets in got)."""
    runs, missing = 0, False
    for start, length, code in units_of(stream):
        if code not in (0xFC, 0xFD) or start + length > len(stream):
            continue
        now = start not in got
        runs += 1 if now and not missing else 0
        missing = now
    return runs


def cut_before_stray(stream):
    """Where the device ends the messages of the stray recording: after each of its first 20
    units, inside the 21st (which the stray bytes follow), a byte other than zero last and more
    bytes after than any padding holds, and after the stray bytes, then every 1,400 bytes; the
    bytes of the 21st unit's first message, the bytes of the units before it, and the pictures
    among them."""
    units = units_of(stream)[:21]
    start, length, _ = units[20]
    first = next(n for n in range(length - 17, 16, -1) if stream[start + n - 1] != 0)
    end = start + length + STRAY_BYTES
    cuts = [at + n for at, n, _ in units[:20]] + [start + first, end] + list(range(end + 1400, len(stream), 1400))
    return {'cuts': cuts, 'bytes': first, 'after': start,
            'pictures': sum(1 for _, _, code in units[:20] if code in (0xFC, 0xFD))}


def cut_in_a_picture(stream):
    """The stream cut one byte before the end of its last picture whose length leaves the byte
    room in the padding of a message of that unit alone, and the pictures it lacks then."""
    pictures = [(start, length) for start, length, code in units_of(stream) if code in (0xFC, 0xFD)]
    for lacking, (start, length) in enumerate(reversed(pictures), 1):
        # One byte fewer, then up to 16 zeros to a whole block: the byte fits among them.
        if length % 16 >= 2:
            return stream[:start + length - 1], lacking
    raise RuntimeError('no picture of the recording can be cut so')


def cut_after_a_message(stream):
    """The stream cut one byte before the end of its last picture that can go in two messages, the
    first of them with room for the byte in its padding (2 to 16 zeros) and the second with one
    zero of padding only, each ending with a byte other than zero; the offsets where the messages
    end (after each unit before that picture, and between its two), and the pictures it lacks."""
    units = units_of(stream)
    pictures = [unit for unit in units if unit[2] in (0xFC, 0xFD)]
    for lacking, (start, length, _) in enumerate(reversed(pictures), 1):
        sent = length - 1
        for first in range(sent - 15, 0, -16):
            if first % 16 != 15 and stream[start + first - 1] != 0 and stream[start + sent - 1] != 0:
                cuts = [at + n for at, n, _ in units if at + n <= start] + [start + first]
                return stream[:start + sent], cuts, lacking
    raise RuntimeError('no picture of the recording can be cut so')


def read(path):
    with open(path, 'rb') as f:
        return f.read()


if __name__ == '__main__':
    sys.exit(main(sys.argv))
