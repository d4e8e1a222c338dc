#!/usr/bin/env python3
"""Fails when a file of the tool's library includes a header of an area it may not use.

The areas and what each may use are the table in tavrine/areas.txt. Every folder directly under
tavrine/ must be an area of that table, so a new area cannot slip past the check.
Usage: check_layers.py [project root]   (default: the root this script sits in)
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]')
SOURCE_SUFFIXES = ('.h', '.hpp', '.cpp', '.cc', '.inc', '.ipp')


def read_table(path):
    """Returns {area folder: set of areas it may use}."""
    table = {}
    with open(path, encoding='utf-8') as f:
        for number, line in enumerate(f, 1):
            fields = line.split('#', 1)[0].split()
            if not fields:
                continue
            if len(fields) < 2:
                raise ValueError(f'{path}:{number}: expected "folder library [areas it may use]"')
            folder, uses = fields[0], set(fields[2:])
            unknown = uses - table.keys()
            if unknown:
                raise ValueError(f'{path}:{number}: {folder} uses {", ".join(sorted(unknown))}, '
                                 'which is not an area listed before it')
            table[folder] = uses
    return table


def violations(root):
    library = os.path.join(root, 'tavrine')
    table = read_table(os.path.join(library, 'areas.txt'))
    found = []
    for entry in sorted(os.listdir(library)):
        if os.path.isdir(os.path.join(library, entry)) and entry not in table:
            found.append(f'tavrine/{entry}: folder is not an area of tavrine/areas.txt')
    for area in sorted(table):
        allowed = table[area] | {area}
        for folder, _, files in os.walk(os.path.join(library, area)):
            for name in sorted(files):
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.join(folder, name)
                shown = os.path.relpath(path, root)
                with open(path, encoding='utf-8', errors='replace') as f:
                    for number, line in enumerate(f, 1):
                        match = INCLUDE.match(line)
                        if not match:
                            continue
                        header = match.group(1)
                        if '..' in header.split('/'):
                            found.append(f'{shown}:{number}: "{header}": name headers from the '
                                         'library root, not with ".."')
                            continue
                        target = header.split('/', 1)[0] if '/' in header else None
                        if target in table and target not in allowed:
                            found.append(f'{shown}:{number}: area {area} may not use area '
                                         f'{target} ("{header}")')
    return found


def main(argv):
    root = argv[1] if len(argv) > 1 else os.path.dirname(os.path.dirname(os.path.dirname(
        os.path.abspath(__file__))))
    try:
        found = violations(root)
    except (OSError, ValueError) as error:
        print(error, file=sys.stderr)
        return 2
    for line in found:
        print(line, file=sys.stderr)
    return 1 if found else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
