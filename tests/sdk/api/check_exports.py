#!/usr/bin/env python3
"""Fails when a shared library exports a defined symbol outside the allowed name prefixes.

Usage: check_exports.py <library> <prefix>...
Lists the library's defined dynamic symbols (nm -D --defined-only) and prints every name that
starts with none of the prefixes. A library that exports nothing fails as well.
"""
import subprocess
import sys


def exported_names(library):
    listing = subprocess.run(['nm', '-D', '--defined-only', '--format=posix', library],
                             check=True, capture_output=True, text=True).stdout
    return sorted({line.split()[0] for line in listing.splitlines() if line.strip()})


def main(argv):
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    library, prefixes = argv[1], tuple(argv[2:])
    try:
        names = exported_names(library)
    except (OSError, subprocess.CalledProcessError) as error:
        print(f'{library}: cannot list its symbols: {error}', file=sys.stderr)
        return 2
    stray = [name for name in names if not name.startswith(prefixes)]
    for name in stray:
        print(f'{library}: exports {name}, which is none of {", ".join(prefixes)}', file=sys.stderr)
    if not names:
        print(f'{library}: exports nothing', file=sys.stderr)
        return 1
    if stray:
        return 1
    print(f'{library}: {len(names)} exports, all named {" / ".join(prefixes)}')
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
