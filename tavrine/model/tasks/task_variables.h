// The names of the variables a task line carries and typed access to them, so that the core,
// the command language, scripts and windows agree on each name and on the type stored under it.
// "new_version", "result", "sdk_in_use" and "sdk_instance" name the line's typed state
// (line_state); "upgrade_stage" names the stage that state keeps for the running "flash" task.
// Same thread rules as tasks::line (GUI thread).
#pragma once

#include "model/records/device.h"
#include "model/records/endpoint.h"
#include "model/tasks/line.h"

#include <QByteArray>
#include <QString>
#include <QVariant>

namespace tasks::vars {

inline const QString build = QStringLiteral("build");
inline const QString device_record = QStringLiteral("device");
inline const QString endpoint_record = QStringLiteral("endpoint");
inline const QString hardware = QStringLiteral("hardware");
inline const QString ident = QStringLiteral("ident");
inline const QString iface = QStringLiteral("iface");  // reserved; nothing sets or reads it
inline const QString new_version = QStringLiteral("new_version");
inline const QString pack_firmware = QStringLiteral("pack_firmware");
inline const QString result = QStringLiteral("result");
inline const QString sdk_in_use = QStringLiteral("sdk_in_use");
inline const QString sdk_instance = QStringLiteral("sdk_instance");
inline const QString selected = QStringLiteral("selected");
inline const QString serial = QStringLiteral("serial");
inline const QString tmp_file = QStringLiteral("tmp_file");  // reserved
inline const QString tmp_file_size = QStringLiteral("tmp_file_size");  // reserved
inline const QString upgrade_stage = QStringLiteral("upgrade_stage");
inline const QString version = QStringLiteral("version");

inline bool has(const line& l, const QString& name)
{
    return l.params().contains(name);
}

// A missing variable reads as a default-constructed T.
template <typename T>
T get(const line& l, const QString& name)
{
    return l.params().value(name).value<T>();
}

template <typename T>
void set(line& l, const QString& name, const T& value)
{
    l.set_param(name, QVariant::fromValue(value));
}

inline QString text(const line& l, const QString& name)
{
    return l.params().value(name).toString();
}

inline void set_text(line& l, const QString& name, const QString& value)
{
    l.set_param(name, value);
}

inline bool is_selected(const line& l)
{
    return l.params().value(selected).toBool();
}

inline void set_selected(line& l, bool on)
{
    l.set_param(selected, on);
}

inline ::endpoint endpoint_of(const line& l)
{
    return get<::endpoint>(l, endpoint_record);
}

inline void set_endpoint(line& l, const ::endpoint& e)
{
    set(l, endpoint_record, e);
}

inline ::device device_of(const line& l)
{
    return get<::device>(l, device_record);
}

inline void set_device(line& l, const ::device& d)
{
    set(l, device_record, d);
}

inline bool has_result(const line& l)
{
    return l.state().result.has_value();
}

inline common_data result_of(const line& l)
{
    return l.state().result.value_or(common_data{});
}

inline void set_result(line& l, const QString& text, bool ok)
{
    l.state().result = common_data{text, ok};
}

inline QByteArray pack_firmware_of(const line& l)
{
    return l.params().value(pack_firmware).toByteArray();
}

}  // namespace tasks::vars
