// The update service's answer to an update query: its status and the firmware it offers.
#pragma once

#include <QList>
#include <QMetaType>
#include <QString>

namespace client {

struct update_resp {
    // One offered firmware; a file request fetches it under its name.
    struct firmware {
        QString firmware;
        int type = 0;
        QString sdk_type;  // the device back-end the firmware is meant for; empty when not given
    };
    using firmware_list = QList<firmware>;

    QString resp;  // "pending", "updated", "no_binding" or "denied" as the service sent it
    firmware_list updates;  // empty when resp is "updated"

    bool contains(const QString& name) const;
};

bool firmware_list_contains(const update_resp::firmware_list& list, const QString& name);

}  // namespace client

Q_DECLARE_METATYPE(client::update_resp)
Q_DECLARE_METATYPE(client::update_resp::firmware_list)
