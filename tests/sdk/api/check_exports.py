#!/usr/bin/env python3
"""Fails when a shared library exports a defined symbol outside the allowed name prefixes, or
(with --list) any other set of names than the list file holds.

Usage: check_exports.py <library> <prefix>...
       check_exports.py <library> --list <file>
Lists the library's defined dynamic symbols (nm -D --defined-only) and prints every name that
starts with none of the prefixes. With --list the names are compared demangled (c++filt), one per
line of the file, and every name missing from either side is printed. A library that exports
nothing fails as well.
"""
import subprocess
import sys


def exported_names(library):
    listing = subprocess.run(['nm', '-D', '--defined-only', '--format=posix', library],
                             check=True, capture_output=True, text=True).stdout
    return sorted({line.split()[0] for line in listing.splitlines() if line.strip()})


def demangled(names):
    return subprocess.run(['c++filt'], input='\n'.join(names), check=True, capture_output=True,
                          text=True).stdout.splitlines()


def check_list(library, names, list_file):
    with open(list_file, encoding='utf-8') as f:
        expected = {line.strip() for line in f if line.strip()}
    found = set(demangled(names))
    for name in sorted(found - expected):
        print(f'{library}: exports {name}, which {list_file} does not list', file=sys.stderr)
    for name in sorted(expected - found):
        print(f'{library}: does not export {name}, which {list_file} lists', file=sys.stderr)
    if found != expected or not names:
        return 1
    print(f'{library}: {len(found)} exports, exactly those of {list_file}')
    return 0


def main(argv):
    if len(argv) < 3 or (argv[2] == '--list' and len(argv) != 4):
        print(__doc__, file=sys.stderr)
        return 2
    library, prefixes = argv[1], tuple(argv[2:])
    try:
        names = exported_names(library)
        if argv[2] == '--list':
            return check_list(library, names, argv[3])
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
