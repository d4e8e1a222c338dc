// The task-list and information operations of the scripting API.
#include "scripting/sapi.h"

#include "model/crypto/export_password_key.h"
#include "model/csv/csv_task_file.h"
#include "model/program/settings_store.h"
#include "scripting/plugin_loader.h"

void sapi::sapi_add_device(const QString& host, int port, const QString& user, const QString& password)
{
    task_element entry = task_element::with_new_ident();
    entry.endpoint.host = host;
    entry.endpoint.port = static_cast<std::uint16_t>(port);
    entry.endpoint.user = user;
    entry.endpoint.password = password;
    // The script hands the password over as plain text, and the flag must say so for whatever
    // reads the endpoint later.
    entry.endpoint.password_encrypted = false;
    entry.endpoint.mtype = 0;
    host_.add_task_element(entry);
}

bool sapi::sapi_devices_clear()
{
    return host_.clear_devices();
}

std::uint64_t sapi::sapi_devices_export(const QString& path, bool quiet)
{
    return export_devices(path, quiet, nullptr);
}

// Returns the number of lines written. Zero can mean a refusal or a file for which the writer left
// out every line; the text in failure tells them apart. It is set on refusal only, so the caller
// should pass in an empty string, or null if the reason does not matter.
std::uint64_t sapi::export_devices(const QString& path, bool quiet, QString* failure)
{
    const auto refuse = [failure](const QString& text) {
        if (failure != nullptr) {
            *failure = text;
        }
        return std::uint64_t{0};
    };
    const QStringList idents = host_.selected_idents();
    if (idents.isEmpty()) {
        // Only the dialog depends on quiet and on having a window; the failure text is filled in
        // either way.
        if (!quiet && window_mode()) {
            host_.show_warning(tr("No tasks"), tr("No selected tasks to export"));
        }
        return refuse(tr("No selected tasks to export"));
    }
    QList<endpoint> endpoints;
    for (const QString& ident : idents) {
        endpoints.append(host_.endpoint_of(ident));
    }
    const bool encrypt = host_.encrypt_passwords_on_export();
    const QByteArray key = export_password_key(host_.settings());
    // The writer quotes fields that would read back differently and leaves out (and reports)
    // lines the format cannot hold, so the count is what the file really holds.
    const csv_export_result result = csv::export_csv(path, endpoints, encrypt, key);
    if (result.failed) {
        log(result.error);
        return refuse(result.error);
    }
    // Messages do not make the export fail: with five endpoints and one left out, the line is
    // logged and 4 is returned.
    for (const csv_message& m : result.messages) {
        log(tr("Line %1: %2").arg(m.line).arg(m.text));
    }
    return static_cast<std::uint64_t>(result.written);
}

std::uint64_t sapi::sapi_devices_import(const QString& path)
{
    // One import for the whole tool: the task file of the command line reads the same way.
    const std::uint64_t added = host_.import_task_file(path);
    if (window_mode()) {
        // The text is passed as a function, so the count is captured by value and stays valid if
        // it is called after this method has returned.
        host_.show_status_message([added] { return tr("Imported %1 tasks").arg(added); });
    }
    return added;
}

std::uint64_t sapi::sapi_devices_scan()
{
    return scan_devices([] { return false; });
}

// Returns the number of flows the host counts when the wait ends, which after giving up may be a
// partial result. A busy queue is refused by throwing a QString before anything is started.
std::uint64_t sapi::scan_devices(const std::function<bool()>& give_up)
{
    if (host_.tasks_running()) {
        throw tr("The queue is busy, unable to scan");
    }
    host_.start_scan(false, 0);
    // Waits while the scan is unfinished and give_up() is false. Capturing give_up by reference is
    // enough, as the condition is used only during this wait.
    sapi_wait([this, &give_up] { return !host_.scan_finished() && !give_up(); });
    return static_cast<std::uint64_t>(host_.flow_count());
}

QStringList sapi::sapi_pack_list() const
{
    QStringList packs = host_.pack_files(true);
    for (QString& path : packs) {
        // Cuts at the last occurrence, so "packs/a.tqpack" becomes "packs/a"; an entry without the
        // suffix stays as it is.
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
    for (const plugins::loader::entry& record : host_.plugins().list(false)) {
        list.append({{QStringLiteral("ident"), record.identifier},
                     {QStringLiteral("filename"), record.file},
                     {QStringLiteral("status"), plugins::loader::status_text(record.status)}});
    }
    return list;
}
