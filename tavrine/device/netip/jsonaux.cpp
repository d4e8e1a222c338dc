/*
 * Turns a reply's JSON body into its result code. A body that is no object or lacks the member
 * gives the missing code, while a member that is present but not a number within int's range reads
 * as 0.
 */
#include "device/netip/jsonaux.h"

#include "device/netip/messages.h"
#include "model/log/blackbox.h"
#include "model/json/outside_json.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <climits>
#include <cmath>

namespace jsonaux {

namespace {

// A JSON number outside int's range has no integer value; reading it as 0 keeps the
// conversion defined.
int integer_value(const QJsonValue& value)
{
    if (!value.isDouble())
        return value.toInt();
    const double d = value.toDouble();
    if (!std::isfinite(d) || d < double(INT_MIN) || d > double(INT_MAX))
        return 0;
    return static_cast<int>(d);
}

}  // namespace

std::uint16_t check_ret(const netip::packet& p)
{
    // An empty payload has no terminator to drop; a size of -1 would make QByteArray measure the
    // data up to a NUL instead.
    const int size = p.length() == 0 ? 0 : static_cast<int>(p.length()) - 1;
    const QJsonDocument document = json::from_outside(QByteArray(p.payload(), size));
    if (!document.isObject())
        return netip::ret::missing;
    const QJsonObject object = document.object();
    const auto it = object.constFind(QStringLiteral("Ret"));
    if (it == object.constEnd()) {
        TAVRINE_LOG(log_level::error, "No such member: Ret");
        return netip::ret::missing;
    }
    return static_cast<std::uint16_t>(integer_value(it.value()));
}

}  // namespace jsonaux
