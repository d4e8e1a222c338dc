// Feeds arbitrary lines to the masking of password arguments, which parses them as the command
// language with aliases defined, one of them an endless cycle and one standing for the command
// that takes a password, so that alias expansion and the masking of odd passwords are reached.
#include "scripting/cmddb.h"
#include "scripting/password_args.h"

#include <QMap>
#include <QString>

#include <cstddef>
#include <cstdint>

namespace {

const QMap<QString, QString>& aliases()
{
    static const QMap<QString, QString> table = [] {
        scripting::cmddb::build();
        return QMap<QString, QString>{
            {QStringLiteral("loop"), QStringLiteral("loop")},
            {QStringLiteral("add"), QStringLiteral("devices.add")},
            {QStringLiteral("a"), QStringLiteral("add 127.0.0.1 34567 admin")},
        };
    }();
    return table;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString line = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<int>(size));
    const QString shown = scripting::mask_password_args(line, aliases());
    // A line that can name neither the command nor an alias for it is shown as it is.
    if (!line.contains(QLatin1Char('a'), Qt::CaseInsensitive) && shown != line)
        __builtin_trap();
    return 0;
}
