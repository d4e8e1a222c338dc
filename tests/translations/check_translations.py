#!/usr/bin/env python3
"""The Russian interface texts against the tool's sources: every text the tool marks for
translation has a finished Russian entry, and no Russian entry writes a unit in Latin letters
("5 s" where "5 с" is meant). lupdate reads the sources into a copy of
tavrine/ui/translations/tavrine_ru_RU.ts, as the comment in tavrine/ui/CMakeLists.txt runs it, so
that a text without an entry shows there as unfinished; the file itself is left as it is. A text
marked with QT_TRANSLATE_NOOP or QCoreApplication::translate where lupdate does not see it (inside
a call of a function named tr) is named too: it would never get an entry. So is an entry of the
file that lupdate would drop: a second one of the same text, or one no text of the sources needs.

    check_translations.py LUPDATE SOURCE_ROOT

Prints one line per fault and "translations: N texts, M faults"; exits 0 only without faults."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

TS_FILE = os.path.join('tavrine', 'ui', 'translations', 'tavrine_ru_RU.ts')

# A number or a placeholder, then a unit written in Latin letters: seconds, bytes and the like.
LATIN_UNIT = re.compile(r'(?:%L?\d+|%n|\d)[ \u00a0]?'
                        r'(?:ms|s|min|h|B|[KMGT]i?B|kB|bytes?|px|fps|[kKMG]bps|[kMG]?Hz)'
                        r'(?![A-Za-z\u0400-\u04ff0-9_])')


def faults(ts_text):
    """The faults of a .ts file's text, one line each, and the number of its texts."""
    root = ET.fromstring(ts_text)
    found = []
    count = 0
    for context in root.iter('context'):
        name = context.findtext('name', '')
        for message in context.iter('message'):
            count += 1
            source = message.findtext('source', '')
            where = '%s: "%s"' % (name, source)
            translation = message.find('translation')
            if translation is None:
                found.append('%s has no translation' % where)
                continue
            forms = [f.text or '' for f in translation.iter('numerusform')] if message.get('numerus') == 'yes' \
                else [translation.text or '']
            if translation.get('type') in ('unfinished', 'vanished', 'obsolete') or not all(forms):
                found.append('%s has no finished Russian text' % where)
                continue
            for form in forms:
                unit = LATIN_UNIT.search(form)
                if unit:
                    found.append('%s: the Russian text "%s" writes the unit of "%s" in Latin letters'
                                 % (where, form, unit.group(0)))
    return found, count


# A text marked with its context: the context, then one or more string literals.
MARK = re.compile(r'\b(?:QT_TRANSLATE_NOOP|QCoreApplication::translate)\(\s*"([^"]*)"\s*,\s*((?:"(?:[^"\\]|\\.)*"\s*)+)[,)]')
LITERAL = re.compile(r'"((?:[^"\\]|\\.)*)"')
ESCAPES = {'n': '\n', 't': '\t', '"': '"', "'": "'", '\\': '\\'}


def entries(ts_text):
    """The (context, source) of every entry of a .ts file's text, in its order."""
    return [(c.findtext('name', ''), m.findtext('source', '')) for c in ET.fromstring(ts_text).iter('context')
            for m in c.iter('message')]


def stale_entries(ts_text, updated_text):
    """The file's entries that a second copy of their context and text makes needless, and those
    that no text of the sources needs (lupdate drops both from the updated copy): two branches that
    add or drop texts meet in this file."""
    found = []
    seen = set()
    needed = set(entries(updated_text))
    for context, source in entries(ts_text):
        where = '%s: "%s"' % (context, source)
        if (context, source) in seen:
            found.append('%s has a second entry' % where)
        elif (context, source) not in needed:
            found.append('%s is an entry that no text of the sources needs' % where)
        seen.add((context, source))
    return found


def marks(root):
    """(file, line, context, text) of every text the sources under root/tavrine mark by hand."""
    found = []
    for folder, _, files in os.walk(os.path.join(root, 'tavrine')):
        for name in sorted(files):
            if not name.endswith(('.cpp', '.h')):
                continue
            path = os.path.join(folder, name)
            with open(path, encoding='utf-8') as f:
                text = f.read()
            for m in MARK.finditer(text):
                literal = ''.join(LITERAL.findall(m.group(2)))
                source = re.sub(r'\\(.)', lambda e: ESCAPES.get(e.group(1), e.group(1)), literal)
                found.append((os.path.relpath(path, root), text.count('\n', 0, m.start()) + 1, m.group(1), source))
    return found


def unseen_marks(ts_text, root):
    """The hand-marked texts that the .ts file has no entry for."""
    known = set(entries(ts_text))
    return ['%s:%d: %s: "%s" is marked for translation where lupdate does not see it' % (path, line, context, source)
            for path, line, context, source in marks(root) if (context, source) not in known]


def updated_copy(lupdate, root, folder):
    """A copy of the Russian .ts file with the sources' texts read into it by lupdate."""
    copy = os.path.join(folder, 'tavrine_ru_RU.ts')
    shutil.copyfile(os.path.join(root, TS_FILE), copy)
    run = subprocess.run([lupdate, '-locations', 'none', '-no-obsolete', 'tavrine', '-ts', copy], cwd=root,
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if run.returncode != 0:
        sys.exit('translations: lupdate failed (exit %d)\n%s' % (run.returncode, run.stdout))
    with open(copy, encoding='utf-8') as f:
        return f.read()


def main(argv):
    if len(argv) != 3:
        sys.exit(__doc__)
    root = os.path.abspath(argv[2])
    with tempfile.TemporaryDirectory() as folder:
        ts_text = updated_copy(argv[1], root, folder)
    with open(os.path.join(root, TS_FILE), encoding='utf-8') as f:
        found = stale_entries(f.read(), ts_text)
    more, count = faults(ts_text)
    found += more
    found += unseen_marks(ts_text, root)
    for line in found:
        print('translations: ' + line)
    print('translations: %d texts, %d faults' % (count, len(found)))
    return 1 if found else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
