// The interface languages: the table of locale codes and display names, the current
// language and the two translators (the tool's texts and Qt's own). Process-wide; GUI thread.
#pragma once

#include <QString>
#include <QStringList>

// Enters "<English name> (<native name>)" under every code, e.g. "ru_RU" ->
// "Russian (русский)".
void fill_language_names(const QStringList& codes);
// Loads and installs Qt's "qtbase_<code>" and the tool's ":langs/<code>" where they exist,
// then makes the code current whether or not anything loaded.
void install_translators(const QString& code);

QString ui_language();  // empty until a language is installed
QString ui_language_or(const QString& fallback);

QStringList language_names();  // in ascending code order
// Callers pass names taken from language_names; any other name gives an empty code.
QString language_code(const QString& display_name);
// Position among the codes in ascending order; 0 for a code not in the table.
int language_index(const QString& code);
