// What commands, menus and the window's slots do to the task list's lines (one a device): add
// them and their tasks, find, select, edit and remove them, and put a firmware pack on them. The
// flow runner implements it. GUI thread.
#pragma once

#include "model/packs/device_list.h"
#include "model/records/endpoint.h"
#include "model/records/task_element.h"
#include "model/table/selection_type.h"
#include "model/tasks/task.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>

namespace firmware_pack {
class pack;
}
namespace tasks {
class line;
}

class device_lines {
public:
    // How the lines are shown and exported, as the settings say.
    struct behaviour {
        bool short_address = false;
        bool encrypt_on_export = true;
        quint32 limit = 0;
        quint32 functionality_change_policy = 1;
    };

    virtual void add_task_element(const task_element& e) = 0;
    virtual void add_task(const QString& ident, const tasks::task& t) = 0;
    // Adds a task of the type to every selected line, and follow_up's after it when given;
    // starts them at once unless hold.
    virtual void add_task_to_selected(const QString& type, const QMap<QString, QVariant>& params,
                                      const std::function<tasks::task(const QString&, const tasks::task&)>& follow_up,
                                      bool hold) = 0;
    virtual QStringList selected_idents() const = 0;
    // Ticks all lines, none, or the unticked ones, in the list and the device table.
    virtual void select_lines(model_structures::selection_type type) = 0;
    // Empties the task list and the device table; false, changing nothing, while tasks run.
    virtual bool clear_devices() = 0;
    // Removes the line and its row.
    virtual void remove_line(const QString& ident) = 0;
    // The line's new address and credentials: its device record, its row and its back-end follow.
    virtual void change_endpoint(const QString& ident, const endpoint& e) = 0;

    // The line of ident; null when there is none.
    virtual std::shared_ptr<tasks::line> line_of(const QString& ident) const = 0;
    virtual QStringList line_idents() const = 0;
    virtual int line_count() const = 0;
    // The ident a text names (an ident or a short ident) when such a line exists; empty else.
    virtual QString find_line(const QString& text) const = 0;
    // The line's short ident; empty when it has none.
    virtual QString short_ident(const QString& ident) const = 0;

    // The pack's targets among the lines (only those with a flow when only_with_flow).
    virtual model_structures::device_list pack_targets(const firmware_pack::pack& pack, bool only_with_flow) const = 0;
    virtual bool apply_firmware_pack(const firmware_pack::pack& pack, const model_structures::device_list& targets) = 0;

    virtual const behaviour& behaviour_settings() const = 0;

protected:
    ~device_lines() = default;
};
