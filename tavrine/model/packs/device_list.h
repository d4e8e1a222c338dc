// The firmware targets of one pack as the pack dialog shows them and hands them to the core.
#pragma once

#include <QList>
#include <QMetaType>
#include <QString>

namespace model_structures {

struct device_entry {
    device_entry();
    ~device_entry();

    // The hardware name.
    QString text;
    // Firmware index of that hardware in the pack.
    quint8 index = 0;
    // Note shown after the name.
    QString info;
    bool enabled = false;
    bool checked = true;
};

struct device_list {
    device_list();
    device_list(const device_list& other);
    device_list& operator=(const device_list& other);
    ~device_list();

    // Same text; only the entries that are enabled and checked, in order.
    static device_list checked_copy(const device_list& content);

    QString text;
    QList<device_entry> entries;
};

}  // namespace model_structures

Q_DECLARE_METATYPE(model_structures::device_list)
