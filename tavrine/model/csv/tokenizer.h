// Splits a text line into fields: the command processor splits command lines at spaces, the
// CSV task-file import splits at commas. Quote handling follows the tool's own rules (see
// tokenize_with), which the task-file format depends on.
#pragma once

#include <QString>
#include <QStringList>

struct tokenizer_options {
    tokenizer_options(char separator, QStringList markers);
    ~tokenizer_options();

    // A space selects space mode; any other character selects character mode.
    char separator;
    // Tokens long enough to hold a marker keep their quotes (command parameters such as
    // --name="a b"); an empty list marks no token.
    QStringList markers;
};

QStringList tokenize(const QString& line, char separator, const QStringList& markers);

// Rules, for the separator s:
// - Character mode: a space never opens a field, so leading spaces are dropped and trailing
//   ones kept; "a,,b" has an empty middle field and "a," an empty last one, but a leading
//   empty field is dropped (",a" gives only "a"; ",,,a" gives "" and "a").
// - A quote (' or ") before a field opens a quoted field: spaces and quotes right after it
//   are skipped, the field then runs up to the same kind of quote, separators and the other
//   kind included; a character after the closing quote that is not s glues the next field
//   onto this one.
// - A quote inside an unmarked field ends the field, is dropped and glues what follows onto it
//   ("ab\"cd" gives "abcd"); inside a marked field it starts a quoted stretch that keeps its
//   quotes.
QStringList tokenize_with(const tokenizer_options& options, const QString& line);
