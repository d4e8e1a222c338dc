/*
 * Converts the message to UTF-8 on construction, so what() can hand out a pointer without
 * allocating or throwing.
 */
#include "device/sdk/exceptions.h"

namespace sdk {

exception::exception(int code, const QString& message) : code_(code), message_(message), utf8_(message.toUtf8()) { }

const char* exception::what() const noexcept
{
    return utf8_.constData();
}

}  // namespace sdk
