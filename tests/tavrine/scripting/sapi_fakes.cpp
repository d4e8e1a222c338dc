#include "sapi_fakes.h"

#include <QCoreApplication>
#include <QThread>

sapi_rig::sapi_rig(bool windows) : window_mode(windows)
{
    settings = std::make_unique<QSettings>(dir.filePath("tq.config"), QSettings::IniFormat);
    sapi::core_callbacks callbacks;
    callbacks.window_mode = [this] { return window_mode; };
    callbacks.add_element = [this](const sapi::task_entry& entry) {
        check_thread();
        added.append(entry);
        auto line = tasks.add_flow(entry.ident);
        line->set_param("selected", true);
        line->set_param("endpoint", QVariant::fromValue(entry.ep));
    };
    callbacks.pack_files = [this](bool) {
        check_thread();
        return packs;
    };
    callbacks.log = [this](const QString& source, const QString& text, const QStringList& categories) {
        log.append(QStringLiteral("%1 %2 %3").arg(source, categories.join(','), text));
    };
    callbacks.start_scan = [this](bool, std::uint64_t) {
        check_thread();
        ++scans;
        scan_finished = false;
        if (on_scan) {
            on_scan();
        }
    };
    callbacks.selected_idents = [this] {
        check_thread();
        QStringList selected;
        for (const QString& ident : tasks.flow_idents()) {
            if (tasks.flow(ident)->params().value("selected").toBool()) {
                selected.append(ident);
            }
        }
        return selected;
    };
    api = std::make_unique<sapi>(objects(), callbacks, false);
    lua.init();
    lua.bindings.assign(api->lua_bindings());
}

void sapi_rig::check_thread()
{
    if (QThread::currentThread() != QCoreApplication::instance()->thread()) {
        off_gui_thread = true;
    }
}

sapi::collaborators sapi_rig::objects()
{
    sapi::collaborators o;
    o.scan_finished = &scan_finished;
    o.lua = &lua;
    o.encrypt_passwords = &encrypt;
    o.settings = settings.get();
    o.tasks = &tasks;
    if (window_mode) {
        o.device_table = &table;
        o.console = &console;
        o.window = &window;
    }
    return o;
}
