// The task-list and information operations of the scripting API.
#include "scripting/sapi.h"

#include "model/crypto/export_password_key.h"
#include "model/csv/csv_task_file.h"
#include "model/tasks/task_manager.h"
#include "scripting/plugin_loader.h"

#include <QSettings>

void sapi::sapi_add_device(const QString& host, int port, const QString& user, const QString& password)
{
    task_entry entry = task_entry::with_new_ident();
    entry.ep.host = host;
    entry.ep.port = static_cast<std::uint16_t>(port);
    entry.ep.user = user;
    entry.ep.password = password;
    entry.ep.password_encrypted = false;
    entry.ep.mtype = 0;
    if (callbacks_.add_element) {
        callbacks_.add_element(entry);
    }
}

bool sapi::sapi_devices_clear()
{
    if (objects_.tasks != nullptr && objects_.tasks->running_count() != 0) {
        return false;
    }
    if (objects_.device_table != nullptr) {
        objects_.device_table->clear();
    }
    if (objects_.tasks != nullptr) {
        objects_.tasks->clear();
    }
    return true;
}

std::uint64_t sapi::sapi_devices_export(const QString& path, bool quiet)
{
    const QStringList idents = callbacks_.selected_idents ? callbacks_.selected_idents() : QStringList();
    if (idents.isEmpty()) {
        if (!quiet && window_mode() && objects_.window != nullptr) {
            objects_.window->show_warning(tr("No tasks"), tr("No selected tasks to export"));
        }
        return 0;
    }
    QList<endpoint> endpoints;
    for (const QString& ident : idents) {
        const auto line = objects_.tasks != nullptr ? objects_.tasks->flow(ident) : nullptr;
        endpoints.append(line ? line->params().value(QStringLiteral("endpoint")).value<endpoint>() : endpoint());
    }
    const bool encrypt = objects_.encrypt_passwords == nullptr || *objects_.encrypt_passwords;
    const QByteArray key =
        objects_.settings != nullptr ? export_password_key(*objects_.settings) : export_password_key();
    // The writer quotes fields that would read back differently and leaves out (and reports)
    // lines the format cannot hold, so the count is what the file really holds.
    const csv_export_result result = csv::export_csv(path, endpoints, encrypt, key);
    if (result.failed) {
        return 0;
    }
    for (const csv_message& m : result.messages) {
        log(tr("Line %1: %2").arg(m.line).arg(m.text));
    }
    return static_cast<std::uint64_t>(result.written);
}

std::uint64_t sapi::sapi_devices_import(const QString& path)
{
    const csv_import_result result = import_csv(path);
    if (result.failed) {
        log(result.error);
        return 0;
    }
    const QByteArray key =
        objects_.settings != nullptr ? export_password_key(*objects_.settings) : export_password_key();
    std::uint64_t added = 0;
    for (const csv_entry& entry : result.entries) {
        task_entry element = task_entry::with_new_ident();
        // mtype 0, the password in clear text (empty when it cannot be opened).
        element.ep = csv::decrypt_csv_entry(entry, key).ep;
        element.dev = endpoint::to_device(element.ep);
        if (callbacks_.add_element) {
            callbacks_.add_element(element);
        }
        ++added;
    }
    for (const csv_message& m : result.messages) {
        log(tr("Line %1: %2").arg(m.line).arg(m.text));
    }
    log(tr("Successfully imported %1 tasks").arg(result.entries.size()));
    if (window_mode() && objects_.window != nullptr) {
        objects_.window->show_status_message(tr("Imported %1 tasks").arg(result.entries.size()));
    }
    return added;
}

std::uint64_t sapi::sapi_devices_scan()
{
    if (objects_.tasks != nullptr && objects_.tasks->running_count() != 0) {
        throw tr("The queue is busy, unable to scan");
    }
    if (callbacks_.start_scan) {
        callbacks_.start_scan(false, 0);
    }
    const bool* finished = objects_.scan_finished;
    if (finished != nullptr) {
        sapi_wait([finished] { return !*finished; });
    }
    return objects_.tasks != nullptr ? static_cast<std::uint64_t>(objects_.tasks->flow_idents().size()) : 0;
}

QStringList sapi::sapi_pack_list() const
{
    QStringList packs = callbacks_.pack_files ? callbacks_.pack_files(true) : QStringList();
    for (QString& path : packs) {
        const int at = path.lastIndexOf(QStringLiteral(".tqpack"));
        if (at >= 0) {
            path.truncate(at);
        }
    }
    return packs;
}

QList<QMap<QString, QVariant>> sapi::sapi_plugins()
{
    QList<QMap<QString, QVariant>> list;
    if (objects_.plugins == nullptr) {
        return list;
    }
    for (const plugins::loader::entry& record : objects_.plugins->list(false)) {
        list.append({{QStringLiteral("ident"), record.identifier},
                     {QStringLiteral("filename"), record.file},
                     {QStringLiteral("status"), plugins::loader::status_text(record.status)}});
    }
    return list;
}
