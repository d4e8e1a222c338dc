// Failure codes of the update-service client's requests and their user-visible texts: the
// one table the client, the core and the windows look them up in. GUI thread.
#pragma once

#include <QString>

namespace client {

enum error_codes : int {
    connection_error = -11,
    malformed_response = -12,
    server_error = -13,
    confirm_failed = -14,  // the device's firmware upgrade cannot be confirmed to the service
};

}  // namespace client

// Translated in the context "error_codes"; an unlisted code gives "Unknown error <code>" /
// "unknown error <code>" with the code in decimal, sign included.
QString client_error_text(int code);
QString client_error_text_short(int code);
