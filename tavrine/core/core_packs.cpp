// Firmware packs: opening them through the service link, listing their targets and giving
// matching flows their firmware.
#include "core/core.h"

#include "core/core_constants.h"
#include "core/service_link.h"
#include "model/packs/pack.h"
#include "model/tasks/task_variables.h"

namespace vars = tasks::vars;

// Turns an opened firmware pack into tasks on the device lines. load_pack fills the caller's
// pointer even when it returns false, so a null pack and one with an error code can be told apart.
// pack_targets offers the pack's hardware as rows, and apply_firmware_pack takes such rows back,
// puts the firmware on each line whose serial equals the row's text, and queues the flashing. The
// row's index links both steps, since the version is looked up from it.
bool core::load_pack(std::shared_ptr<firmware_pack::pack>& pack, const QString& path)
{
    pack = service_->load_pack(path);
    return pack && pack->error() == 0;
}

model_structures::device_list core::pack_targets(const firmware_pack::pack& pack, bool only_with_flow) const
{
    model_structures::device_list list;
    for (const firmware_pack::hardware_entry& h : pack.hardware_list()) {
        model_structures::device_entry row;
        row.text = h.name;
        // version_at gets this narrowed index here and again in apply_firmware_pack, so the type
        // shown belongs to the version that is flashed.
        row.index = static_cast<quint8>(h.index);
        row.info = pack.sdk_type(pack.version_at(row.index));
        row.enabled = !flow_by_serial(h.name).isEmpty();
        row.checked = true;
        if (row.enabled || !only_with_flow)
            list.entries.append(row);
    }
    return list;
}

// The rows' checked and enabled flags are not read here, so targets should hold just the rows to
// flash.
bool core::apply_firmware_pack(const firmware_pack::pack& pack, const model_structures::device_list& targets)
{
    lock_for_run();
    for (const model_structures::device_entry& target : targets.entries) {
        const QString version = pack.version_at(target.index);
        const QByteArray data = service_->pack_firmware(pack, version);
        if (data.isEmpty())
            continue;
        for (const QString& ident : manager_.flow_idents()) {
            const auto l = line_of(ident);
            if (!l || vars::text(*l, vars::serial) != target.text)
                continue;
            vars::set(*l, vars::pack_firmware, data);
            // The pack's own type wins; the setting replaces an empty one, and "legacy" replaces a
            // missing setting.
            QString sdk_type = pack.sdk_type(version);
            if (sdk_type.isEmpty())
                sdk_type = settings_->value(core_constants::keys::firmware_pack_functionality, QStringLiteral("legacy"))
                               .toString();
            client::update_resp::firmware f;
            f.firmware = version;
            f.type = 0;
            f.sdk_type = sdk_type;
            // The pack offers its firmware as the update service would; the status is not read.
            l->state().offer = std::make_shared<const client::update_resp>(client::update_resp{QString(), {f}});
            add_task(ident, tasks::task(core_constants::task_types::apply_pack_firmware));
        }
    }
    manager_.run(false, 0);
    update_run_status();
    return true;
}
