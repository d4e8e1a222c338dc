#!/usr/bin/env python3
"""Fails when a file of the tree includes a header against the direction tables.

The tables are the areas.txt files one folder below the root (tavrine/areas.txt, sdk/areas.txt,
platform/areas.txt):
each names the areas of one deliverable, lowest first, and what each may use (cmake/areas.cmake
builds the libraries from the same lines). A file of an area fails the check when it includes
- a header of an area of its table that the area may not use;
- a header with ".." in its name;
- a header of another table's folder other than that table's public folder (the tool sees of the
  SDK only sdk/include; the SDK sees nothing of the tool), unless its own table names that area as
  one outside its folder ("../platform/sys": the SDK may use the platform's sys and nothing else of
  it);
- a header of a family its table forbids ("@forbid qt");
- an operating-system header (SYSTEM_HEADERS below), when its table names the areas that alone
  may ("@system ../platform/sys");
- a header of an area outside its table's folder by a shortened name ("sys/clock.h" for
  "platform/sys/clock.h": such a name could be taken for a system header's).
Every folder directly under a table's folder must be an area of the table, so a new area cannot
slip past the check. Areas whose folder does not exist yet are skipped.
Usage: check_layers.py [project root]   (default: the root this script sits in)
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
SOURCE_SUFFIXES = ('.h', '.hpp', '.c', '.cpp', '.cc', '.inc', '.ipp')

# Operating-system interfaces: including one of these is calling the operating system directly.
# Standard C and C++ headers are not among them; a <csignal> or <signal.h> is, since what the SDK
# would want of it (kill, handlers) is the system's.
SYSTEM_HEADERS = {
    'aio.h', 'csignal', 'dirent.h', 'dlfcn.h', 'execinfo.h', 'fcntl.h', 'ftw.h', 'fts.h', 'glob.h',
    'grp.h', 'iconv.h', 'ifaddrs.h', 'link.h', 'mqueue.h', 'netdb.h', 'poll.h', 'pthread.h', 'pwd.h',
    'sched.h', 'semaphore.h', 'signal.h', 'spawn.h', 'syslog.h', 'termios.h', 'ucontext.h',
    'unistd.h', 'utime.h', 'utmp.h', 'wordexp.h', 'windows.h', 'winsock2.h', 'ws2tcpip.h',
}
SYSTEM_FOLDERS = ('arpa/', 'asm/', 'bits/', 'linux/', 'net/', 'netinet/', 'netpacket/', 'sys/')

# Header families a table may forbid with "@forbid".
FAMILIES = {
    'qt': re.compile(r'^(Qt\w*(/.*)?|Q[A-Z]\w*|ui_\w+\.h|moc_\w+\.cpp|\w+\.moc)$'),
}


def is_system_header(header):
    return header in SYSTEM_HEADERS or header.startswith(SYSTEM_FOLDERS)


class Area:
    def __init__(self, name, library, uses, table_folder):
        self.name = name                # as the table writes it: "base", "../platform/sys"
        self.library = library
        self.uses = uses
        self.inside = not name.startswith('../')
        # The folder from the root; areas outside the table's folder are included by it.
        self.folder = os.path.normpath(os.path.join(table_folder, name)).replace(os.sep, '/')
        self.shown = name if self.inside else self.folder
        self.public = library == 'public'


class Table:
    def __init__(self, root, folder):
        self.folder = folder            # "sdk", "tavrine"
        self.path = f'{folder}/areas.txt'
        self.areas = {}
        self.forbidden = set()
        self.system = None              # areas that alone may include system headers, or None
        with open(os.path.join(root, self.path), encoding='utf-8') as f:
            for number, line in enumerate(f, 1):
                self._read(line.split('#', 1)[0].split(), number)
        if self.system is not None and not self.system <= self.areas.keys():
            raise ValueError(f'{self.path}: @system names {", ".join(sorted(self.system - self.areas.keys()))}, '
                             'which is not an area')
        self.public = {name for name, area in self.areas.items() if area.public}

    def _read(self, fields, number):
        where = f'{self.path}:{number}'
        if not fields:
            return
        if fields[0].startswith('@'):
            if fields[0] == '@forbid' and set(fields[1:]) <= FAMILIES.keys():
                self.forbidden |= set(fields[1:])
            elif fields[0] == '@system':
                self.system = (self.system or set()) | set(fields[1:])
            else:
                raise ValueError(f'{where}: unknown setting "{" ".join(fields)}" '
                                 f'(@forbid {" ".join(sorted(FAMILIES))} | @system areas)')
            return
        if len(fields) < 2:
            raise ValueError(f'{where}: expected "folder library [areas it may use]"')
        name, uses = fields[0], set(fields[2:])
        unknown = uses - self.areas.keys()
        if unknown:
            raise ValueError(f'{where}: {name} uses {", ".join(sorted(unknown))}, '
                             'which is not an area listed before it')
        self.areas[name] = Area(name, fields[1], uses, self.folder)

    def area_named_by(self, header):
        """The area of this table whose folder the include names from the table's folder."""
        first = header.split('/', 1)[0] if '/' in header else None
        area = self.areas.get(first)
        return area if area is not None and area.inside else None


def read_tables(root):
    return [Table(root, entry) for entry in sorted(os.listdir(root))
            if os.path.isfile(os.path.join(root, entry, 'areas.txt'))]


def resolve(header, table, tables, root):
    """(table, area) of our own tree that the include names, or None for anything else."""
    own = table.area_named_by(header)
    if own is not None:
        return table, own
    # An area of this table that lies outside its folder (the SDK's ../platform/sys) is this
    # table's, even where another table holds the same folder as one of its own areas.
    for area in table.areas.values():
        if not area.inside and header.startswith(area.folder + '/'):
            return table, area
    for other in tables:
        for area in other.areas.values():
            if header.startswith(area.folder + '/'):
                return other, area
        if header.startswith(other.folder + '/'):
            return other, other.area_named_by(header[len(other.folder) + 1:])
    for other in tables:
        area = other.area_named_by(header)
        if other is not table and area is not None and os.path.isfile(os.path.join(root, other.folder, header)):
            return other, area
    return None


def shortened_name(header, tables, root):
    """The full name when the include names an area outside its table's folder by a shortened
    name ("sys/clock.h" for platform/sys/clock.h)."""
    for table in tables:
        for area in table.areas.values():
            if area.inside:
                continue
            last = area.folder.rsplit('/', 1)[-1]
            full = f'{area.folder}/{header[len(last) + 1:]}'
            if header.startswith(last + '/') and full != header and os.path.isfile(os.path.join(root, full)):
                return full
    return None


def check_include(header, quoted, area, table, tables, root):
    """What is wrong with the include, or None."""
    if '..' in header.split('/'):
        return f'"{header}": name headers from the library root, not with ".."'
    for family in sorted(table.forbidden):
        if FAMILIES[family].match(header):
            return f'area {area.shown} of {table.folder} may not include {family} ("{header}")'
    full = shortened_name(header, tables, root) if quoted and table.area_named_by(header) is None else None
    if full:
        return f'"{header}": name it "{full}", never by a name a system header could have'
    target = resolve(header, table, tables, root) if quoted or not is_system_header(header) else None
    if target is None:
        if table.system is not None and area.name not in table.system and is_system_header(header):
            through = ', '.join(table.areas[name].shown for name in sorted(table.system))
            return (f'area {area.shown} calls the operating system directly ("{header}"); '
                    f'go through {through}')
        return None
    other, used = target
    if other is table:
        allowed = area.uses | {area.name} | table.public
        if used is not None and used.name not in allowed:
            return f'area {area.shown} may not use area {used.shown} ("{header}")'
        return None
    if used is not None and (used.public or not used.inside):
        return None
    public = ' or '.join(f'{other.folder}/{name}' for name in sorted(other.public))
    lent = any(not a.inside and a.folder.startswith(other.folder + '/') for t in tables for a in t.areas.values())
    return (f'area {area.shown} of {table.folder} includes "{header}" of {other.folder}: '
            + (f'outside {other.folder}/, only {public} may be included' if public
               else f'{table.path} does not name {used.folder if used else other.folder} as an area it may use'
               if lent else f'nothing of {other.folder}/ may be included outside it'))


def source_files(root, folder):
    for path, _, files in os.walk(os.path.join(root, folder)):
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES):
                yield os.path.join(path, name)


def violations(root):
    tables = read_tables(root)
    folders = {table.folder for table in tables}
    found = []
    for table in tables:
        base = os.path.join(root, table.folder)
        inside = {name for name, area in table.areas.items() if area.inside}
        for entry in sorted(os.listdir(base)):
            if os.path.isdir(os.path.join(base, entry)) and entry not in inside:
                found.append(f'{table.folder}/{entry}: folder is not an area of {table.path}')
        for area in table.areas.values():
            if not area.inside and area.folder.split('/', 1)[0] in folders:
                continue  # checked by the table of the folder it lies in (platform/areas.txt)
            for path in source_files(root, area.folder):
                shown = os.path.relpath(path, root)
                with open(path, encoding='utf-8', errors='replace') as f:
                    for number, line in enumerate(f, 1):
                        match = INCLUDE.match(line)
                        if not match:
                            continue
                        fault = check_include(match.group(2), match.group(1) == '"', area, table, tables, root)
                        if fault:
                            found.append(f'{shown}:{number}: {fault}')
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
