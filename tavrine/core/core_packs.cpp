// Firmware packs: opening them with this installation's ciphers, listing their targets and
// giving matching flows their firmware.
#include "core/core.h"

#include "core/core_constants.h"
#include "model/log/log_sources.h"
#include "model/tasks/task_variables.h"

#include <QCryptographicHash>
#include <QRegularExpression>

namespace vars = tasks::vars;

bool core::load_pack(std::shared_ptr<firmware_pack::pack>& pack, const QString& path)
{
    pack = firmware_pack::load(
        path, [this](const QByteArray& b) { return decrypt_hardware_name(b); },
        [this](const QByteArray& b) { return decrypt_version_name(b); });
    return pack && pack->error() == 0;
}

model_structures::device_list core::pack_targets(const firmware_pack::pack& pack, bool only_with_flow) const
{
    model_structures::device_list list;
    for (const firmware_pack::hardware_entry& h : pack.hardware_list()) {
        model_structures::device_entry row;
        row.text = h.name;
        row.index = static_cast<quint8>(h.index);
        row.info = pack.sdk_type(pack.version_at(row.index));
        row.enabled = !flow_by_serial(h.name).isEmpty();
        row.checked = true;
        if (row.enabled || !only_with_flow)
            list.entries.append(row);
    }
    return list;
}

bool core::apply_firmware_pack(const firmware_pack::pack& pack, const model_structures::device_list& targets)
{
    lock_for_run();
    static const QRegularExpression md5_name(QStringLiteral("^[0-9a-f]{32}$"));
    for (const model_structures::device_entry& target : targets.entries) {
        const QString version = pack.version_at(target.index);
        const QByteArray data =
            pack.extract(version, [this](const QByteArray& b, quint64 s) { return decrypt_payload(b, s); });
        if (data.isEmpty())
            continue;
        // A firmware named by its MD5 must be that file; a damaged one reaches no device.
        if (md5_name.match(version).hasMatch() &&
            QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex()) != version) {
            log_line(core_constants::core_prefix,
                     tr("Firmware %1 of the pack does not match its identifier; not applied").arg(version),
                     log_sources::core_tags);
            continue;
        }
        for (const QString& ident : manager_.flow_idents()) {
            const auto l = line_of(ident);
            if (!l || vars::text(*l, vars::serial) != target.text)
                continue;
            vars::set(*l, vars::pack_firmware, data);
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
