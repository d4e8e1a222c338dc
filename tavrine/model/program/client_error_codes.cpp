/*
 * Turns a failure code into a long or a short user text. Both public functions go through lookup,
 * which searches one table and translates the text it finds at the moment of the call, so a
 * language change shows in the next text asked for.
 */
#include "model/program/client_error_codes.h"

#include <QCoreApplication>

namespace {

struct error_entry {
    int code;
    const char* text;
    const char* short_text;
};

// QT_TRANSLATE_NOOP only marks a text for extraction and leaves the source text here; its context
// must match the one lookup passes to translate.
const error_entry error_table[] = {
    {client::connection_error, QT_TRANSLATE_NOOP("error_codes", "Connection error"),
     QT_TRANSLATE_NOOP("error_codes", "connection error")},
    {client::malformed_response, QT_TRANSLATE_NOOP("error_codes", "Malformed response data"),
     QT_TRANSLATE_NOOP("error_codes", "malformed data")},
    {client::server_error, QT_TRANSLATE_NOOP("error_codes", "General server error"),
     QT_TRANSLATE_NOOP("error_codes", "server error")},
    {client::confirm_failed,
     QT_TRANSLATE_NOOP("error_codes", "Can't confirm the device firmware upgrade to the service"),
     QT_TRANSLATE_NOOP("error_codes", "can't confirm the update")},
};

const char* const unknown_text = QT_TRANSLATE_NOOP("error_codes", "Unknown error %1");
const char* const unknown_short_text = QT_TRANSLATE_NOOP("error_codes", "unknown error %1");

QString lookup(int code, bool short_form)
{
    for (const error_entry& entry : error_table)
        if (entry.code == code)
            return QCoreApplication::translate("error_codes", short_form ? entry.short_text : entry.text);
    // The code is put in after translation, so the text looked up still holds %1: code -99 gives
    // "Unknown error -99".
    return QCoreApplication::translate("error_codes", short_form ? unknown_short_text : unknown_text).arg(code);
}

}  // namespace

QString client_error_text(int code)
{
    return lookup(code, false);
}

QString client_error_text_short(int code)
{
    return lookup(code, true);
}
