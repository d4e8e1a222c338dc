/*
 * Keeps the interface languages on offer, the current one and its two translators in one shared
 * state. fill_language_names must run before the list, code and index lookups can find anything;
 * install_translators does not depend on it.
 */
#include "model/program/languages.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QMap>
#include <QTranslator>

#include <memory>

namespace {

struct language_state {
    QMap<QString, QString> names;  // code -> display name
    QString current;
    std::unique_ptr<QTranslator> tool_translator = std::make_unique<QTranslator>();
    std::unique_ptr<QTranslator> qt_translator = std::make_unique<QTranslator>();
};

// Built on first use, so no translator is created during static initialization.
language_state& state()
{
    static language_state instance;
    return instance;
}

}  // namespace

void fill_language_names(const QStringList& codes)
{
    for (const QString& code : codes) {
        const QLocale locale(code);
        state().names.insert(
            code,
            QStringLiteral("%1 (%2)").arg(QLocale::languageToString(locale.language()), locale.nativeLanguageName()));
    }
}

void install_translators(const QString& code)
{
    language_state& s = state();
    // A failed load keeps what a translator held, so the previous language's translators go
    // first: a language without files of its own shows the source texts.
    QCoreApplication::removeTranslator(s.qt_translator.get());
    QCoreApplication::removeTranslator(s.tool_translator.get());
    if (s.qt_translator->load(QStringLiteral("qtbase_%1").arg(code),
                              QLibraryInfo::location(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(s.qt_translator.get());
    // Installed after Qt's own translator, because Qt searches the latest installed one first.
    if (s.tool_translator->load(QStringLiteral(":langs/%1").arg(code)))
        QCoreApplication::installTranslator(s.tool_translator.get());
    // Recorded even when neither file loaded.
    s.current = code;
}

QString ui_language()
{
    return state().current;
}

QString ui_language_or(const QString& fallback)
{
    const QString& current = state().current;
    return current.isEmpty() ? fallback : current;
}

// Ordered by code, not by display name, which matches the positions language_index returns.
QStringList language_names()
{
    return state().names.values();
}

// An unknown name gives an empty code.
QString language_code(const QString& display_name)
{
    return state().names.key(display_name);
}

// With "ru" and "en" filled in, "en" is 0 and "ru" is 1; an unknown code also gives 0, the first
// entry.
int language_index(const QString& code)
{
    const int index = state().names.keys().indexOf(code);
    return index < 0 ? 0 : index;
}
