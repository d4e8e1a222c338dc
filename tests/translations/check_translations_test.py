#!/usr/bin/env python3
"""The translation check against .ts texts and small source trees of its own: what it must let
pass and what it must name.

    check_translations_test.py LUPDATE"""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_translations  # noqa: E402

LUPDATE = None


def ts(*messages):
    return ('<?xml version="1.0" encoding="utf-8"?>\n<!DOCTYPE TS>\n<TS version="2.1" language="ru_RU">\n'
            '<context>\n    <name>place</name>\n%s</context>\n</TS>\n' % ''.join(messages))


def message(source, translation, kind=''):
    attribute = ' type="%s"' % kind if kind else ''
    return '    <message>\n        <source>%s</source>\n        <translation%s>%s</translation>\n    </message>\n' % (
        source, attribute, translation)


def numerus(source, *forms):
    body = ''.join('<numerusform>%s</numerusform>' % f for f in forms)
    return '    <message numerus="yes">\n        <source>%s</source>\n        <translation>%s</translation>\n' \
           '    </message>\n' % (source, body)


def write_tree(root, files):
    for name, text in files.items():
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, 'w', encoding='utf-8') as f:
            f.write(text)


class faults_test(unittest.TestCase):
    def test_entries(self):
        cases = [
            ('a finished entry', message('%1 s', '%1 с'), []),
            ('a unit of its own in the source only', message('%1 MiB left', 'осталось %1 МиБ'), []),
            ('Latin words that are no unit', message('Linux 64 bit', 'Linux 64 бит'), []),
            ('a name after a number', message('%1 SDK', '%1 SDK'), []),
            ('seconds in Latin letters', message('no answer within %1', 'нет ответа в течение 5 s'),
             ['place: "no answer within %1": the Russian text "нет ответа в течение 5 s" writes the unit of "5 s" '
              'in Latin letters']),
            ('a unit after a placeholder, without a space', message('%1ms', '%1ms'),
             ['place: "%1ms": the Russian text "%1ms" writes the unit of "%1ms" in Latin letters']),
            ('bytes after a placeholder', message('%1 MiB', '%1 MiB'),
             ['place: "%1 MiB": the Russian text "%1 MiB" writes the unit of "%1 MiB" in Latin letters']),
            ('an unfinished entry', message('Copy', '', 'unfinished'), ['place: "Copy" has no finished Russian text']),
            ('an entry that lupdate keeps as vanished', message('Old', 'Старое', 'vanished'),
             ['place: "Old" has no finished Russian text']),
            ('an empty translation', message('Copy', ''), ['place: "Copy" has no finished Russian text']),
            ('plural forms, all there', numerus('%n row(s)', '%n строка', '%n строки', '%n строк'), []),
            ('a plural form missing', numerus('%n row(s)', '%n строка', '', '%n строк'),
             ['place: "%n row(s)" has no finished Russian text']),
            ('a plural form with a Latin unit', numerus('%n second(s)', '%n с', '%n s', '%n с'),
             ['place: "%n second(s)": the Russian text "%n s" writes the unit of "%n s" in Latin letters']),
        ]
        for name, entry, expected in cases:
            with self.subTest(name):
                found, count = check_translations.faults(ts(entry))
                self.assertEqual(found, expected)
                self.assertEqual(count, 1)

    def test_texts_marked_where_lupdate_does_not_look(self):
        with tempfile.TemporaryDirectory() as root:
            write_tree(root, {'tavrine/model/a.cpp':
                              'const char* a = QT_TRANSLATE_NOOP("place", "seen");\n'
                              'QString b() { return tr(QT_TRANSLATE_NOOP("place", "hidden \\"quoted\\"")); }\n'
                              'QString c() { return QCoreApplication::translate("place", "split "\n'
                              '                                                 "in two"); }\n'
                              'QString d(const char* t) { return QCoreApplication::translate("place", t); }\n'})
            known = ts(message('seen', 'видно'), message('split in two', 'в двух частях'))
            self.assertEqual(check_translations.unseen_marks(known, root),
                             ['tavrine/model/a.cpp:2: place: "hidden "quoted"" is marked for translation where '
                              'lupdate does not see it'])

    def test_second_and_needless_entries_are_named(self):
        needed = ts(message('Known', 'Известно'), message('Other', 'Другое'))
        cases = [
            ('every entry needed once', needed, []),
            ('a second entry of a text', ts(message('Known', 'Известно'), message('Other', 'Другое'),
                                            message('Known', 'Известно')),
             ['place: "Known" has a second entry']),
            ('an entry no text needs', ts(message('Known', 'Известно'), message('Gone', 'Ушло'),
                                          message('Other', 'Другое')),
             ['place: "Gone" is an entry that no text of the sources needs']),
        ]
        for name, file_text, expected in cases:
            with self.subTest(name):
                self.assertEqual(check_translations.stale_entries(file_text, needed), expected)

    def test_a_marked_text_without_an_entry_is_named(self):
        if not LUPDATE:
            self.skipTest('needs lupdate (the first argument)')
        with tempfile.TemporaryDirectory() as root, tempfile.TemporaryDirectory() as work:
            write_tree(root, {
                'tavrine/ui/translations/tavrine_ru_RU.ts': ts(message('Known', 'Известно')),
                'tavrine/ui/a.cpp': 'QString a() { return QCoreApplication::translate("place", "Known"); }\n'
                                    'QString b() { return QCoreApplication::translate("place", "New"); }\n'})
            found, count = check_translations.faults(check_translations.updated_copy(LUPDATE, root, work))
            self.assertEqual(found, ['place: "New" has no finished Russian text'])
            self.assertEqual(count, 2)
            with open(os.path.join(root, check_translations.TS_FILE), encoding='utf-8') as f:
                self.assertNotIn('New', f.read())


if __name__ == '__main__':
    if len(sys.argv) > 1:
        LUPDATE = sys.argv.pop(1)
    unittest.main()
