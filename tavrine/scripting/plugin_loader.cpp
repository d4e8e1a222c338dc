/*
 * Loads plug-in libraries, checks them and keeps a record of the files it tried, refused ones
 * included. records_ is keyed by file path, and identifiers_ leads from a working plug-in's
 * identifier to that path, so the two must change together. load_file leaves a plug-in at loaded,
 * and mark_ready lifts it to ready later. Lookups take a path or an identifier; built-in plug-ins
 * have their identifier in place of a path.
 */
#include "scripting/plugin_loader.h"

#include "model/program/file_failure.h"
#include "scripting/plugin_interface.h"

#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <QPluginLoader>

namespace plugins {

loader::loader() = default;

int loader::load_folder(const QString& folder)
{
    int count = 0;
    // Links that lead nowhere and files of other kinds are listed too, so that each is named with
    // why it is not loaded.
    const QFileInfoList files = QDir(folder).entryInfoList(QDir::Files | QDir::System, QDir::Unsorted);
    for (const QFileInfo& file : files) {
        // Loading code from this folder is the job, but only what can be a shared library.
        if (!QLibrary::isLibrary(file.fileName())) {
            continue;
        }
        const QString identifier = load_file(file.absoluteFilePath());
        // Empty means refused, and refuse has already told why.
        if (!identifier.isEmpty()) {
            ++count;
            emit message(tr("Plugin \"%1\" loaded").arg(identifier));
        }
    }
    return count;
}

QString loader::refuse(const QString& path, int code, plugin_interface* instance, const QString& reason)
{
    // A file whose plug-in is working keeps its record: loading it again changes nothing.
    const auto existing = records_.constFind(path);
    // An empty identifier marks a refused file, whose record gives way to the newest result.
    // Loading a working file again is refused as a duplicate, but its record stays at loaded or
    // ready.
    if (existing == records_.constEnd() || existing->identifier.isEmpty()) {
        records_.insert(path, record{false, instance, QString(), path, code});
    }
    // One arg call fills all three places at once; chained calls would take a "%2" inside a path
    // as a place to fill.
    emit message(tr("%1 (status %2, %3)").arg(reason, QString::number(code), status_text(code)));
    return {};
}

QString loader::load_file(const QString& path)
{
    if (!QLibrary::isLibrary(QFileInfo(path).fileName())) {
        return refuse(path, found, nullptr,
                      tr("Failed to load plugin: %1").arg(path) + QStringLiteral(": ") + tr("not a shared library"));
    }
    // Read as a regular file only: the library loader would wait for ever on a FIFO's writer, and
    // its own text for a file it cannot read names no cause.
    const file_failure unread = file_failure::of_path(path);
    if (unread.failed()) {
        return refuse(path, found, nullptr,
                      tr("Failed to load plugin: %1").arg(path) + QStringLiteral(": ") + unread.text());
    }
    // This object goes at the end of the function, but Qt keeps the library and its root object
    // until an explicit unload, so the recorded pointer stays usable.
    QPluginLoader library(path);
    QObject* root = library.instance();
    if (root == nullptr) {
        return refuse(path, found, nullptr,
                      tr("Failed to load plugin: %1").arg(path) + QStringLiteral(": ") + library.errorString());
    }
    // Qt matches the interface id here, so a library with some other root object gives null.
    auto* plugin = qobject_cast<plugin_interface*>(root);
    if (plugin == nullptr) {
        return refuse(path, failed, nullptr, tr("Failed to interface the plugin %1").arg(path));
    }
    const unsigned version = plugin->version();
    if (version <= 2) {
        return refuse(path, incompatible, plugin,
                      tr("Incompatible plugin version, system version %1, plugin version %2")
                          .arg(interface_version)
                          .arg(version));
    }
    const QString identifier = plugin->identifier();
    if (identifier.isEmpty()) {
        // An empty owner would make its commands built-in ones.
        return refuse(path, failed, nullptr,
                      tr("Failed to interface the plugin %1").arg(path) + QStringLiteral(": ") +
                          tr("empty identifier"));
    }
    if (identifiers_.contains(identifier)) {
        return refuse(path, duplicate, plugin, tr("Duplicate plugin identificator: %1").arg(identifier));
    }
    records_.insert(path, record{false, plugin, identifier, path, loaded});
    identifiers_.insert(identifier, path);
    return identifier;
}

// A path is tried first. A refused file answers with its empty identifier, so status gives
// unloaded and instance gives null for it, while list shows the code it was refused with.
QString loader::resolve(const QString& name) const
{
    const auto it = records_.constFind(name);
    if (it != records_.constEnd()) {
        return it->identifier;
    }
    return identifiers_.contains(name) ? name : QString();
}

int loader::status(const QString& name) const
{
    const QString identifier = resolve(name);
    if (identifier.isEmpty()) {
        return unloaded;
    }
    return records_.value(identifiers_.value(identifier)).status;
}

plugin_interface* loader::instance(const QString& name) const
{
    const QString identifier = resolve(name);
    if (identifier.isEmpty()) {
        return nullptr;
    }
    return records_.value(identifiers_.value(identifier)).instance;
}

void loader::mark_ready(const QString& identifier)
{
    const auto it = identifiers_.constFind(identifier);
    if (it != identifiers_.constEnd()) {
        // An identifier in identifiers_ has a record under its path, so operator[] finds one and
        // creates none.
        records_[it.value()].status = ready;
    }
}

bool loader::unload(const QString& name)
{
    const QString identifier = resolve(name);
    if (identifier.isEmpty()) {
        return false;
    }
    const QString path = identifiers_.value(identifier);
    if (records_.value(path).built_in) {
        return false;
    }
    // Only the bookkeeping goes: the library stays in memory, and the same path or identifier can
    // be loaded again.
    records_.remove(path);
    identifiers_.remove(identifier);
    return true;
}

QList<loader::entry> loader::list(bool loaded_only) const
{
    QList<entry> out;
    for (const record& r : records_) {
        // Unless loaded_only is set, refused files are listed too, with an empty identifier.
        if (r.built_in || (loaded_only && r.status != loaded && r.status != ready)) {
            continue;
        }
        out.append({r.identifier, r.file, r.status});
    }
    return out;
}

QString loader::status_text(int code)
{
    switch (code) {
    case unloaded:
        return tr("unloaded");
    case found:
        return tr("found");
    case failed:
        return tr("failed");
    case incompatible:
        return tr("incompatible");
    case duplicate:
        return tr("duplicate");
    case loaded:
        return tr("loaded");
    case ready:
        return tr("ready") + QStringLiteral(" \u2713");
    default:
        return {};
    }
}

// The identifier is the key in both maps, so resolve finds it as it finds a path. A file loaded
// later with the same identifier is refused as a duplicate.
void loader::register_builtin(const QString& identifier, plugin_interface* plugin)
{
    records_.insert(identifier, record{true, plugin, identifier, identifier, ready});
    identifiers_.insert(identifier, identifier);
}

}  // namespace plugins
