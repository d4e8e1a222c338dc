// Stand-ins for the console and the main window that record what the scripting API asks of
// them, and a sapi with a real task manager and recorded core callbacks.
#pragma once

#include "model/tasks/task_manager.h"
#include "scripting/sapi.h"

#include <QCoreApplication>
#include <QSettings>
#include <QThread>
#include <QTemporaryDir>

#include <memory>

struct fake_console : scripting::console_port {
    QStringList lines;  // "print:<html>" or "error:<html>", replace_last marked with "~"
    QStringList waits;
    QList<QUrl> images;
    QByteArray image_bytes;
    void print(const QString& html, bool replace_last) override
    {
        lines.append((replace_last ? "~print:" : "print:") + html);
    }
    void print_error(const QString& html, bool replace_last) override
    {
        lines.append((replace_last ? "~error:" : "error:") + html);
    }
    void wait_animated(const std::function<bool()>& condition, const QString& text, bool, int kind) override
    {
        waits.append(QStringLiteral("%1:%2").arg(kind).arg(text));
        while (condition()) {
            QThread::msleep(5);
            QCoreApplication::processEvents();
        }
    }
    void print_image(const QUrl& url, const std::function<QByteArray(const QUrl&)>& download) override
    {
        images.append(url);
        image_bytes = download(url);
    }
};

struct fake_window : scripting::window_port {
    QStringList calls;
    void set_toolbar_visible(const QString& toolbar, bool visible) override
    {
        calls.append(QStringLiteral("visible %1 %2").arg(toolbar).arg(visible));
    }
    void create_toolbar_widgets(const QString& toolbar, const QStringList& args,
                                const QMap<QString, QString>&) override
    {
        calls.append(QStringLiteral("create %1 %2").arg(toolbar, args.join(',')));
    }
    void remove_toolbar_widget(const QString& toolbar, const QString& id) override
    {
        calls.append(QStringLiteral("remove %1 %2").arg(toolbar, id));
    }
    void update_toolbar_widget(const QString& toolbar, const QString& id, const QMap<QString, QString>& p) override
    {
        calls.append(QStringLiteral("update %1 %2 %3").arg(toolbar, id, p.value("value")));
    }
    void show_status_message(const QString& text) override { calls.append("status " + text); }
    void show_warning(const QString& title, const QString& text) override
    {
        calls.append(QStringLiteral("warning %1: %2").arg(title, text));
    }
    void play_video(const QUrl& url, const QMap<QString, QString>&) override
    {
        calls.append("video " + url.toString());
    }
};

struct fake_table : scripting::device_table_port {
    int cleared = 0;
    void clear() override { ++cleared; }
};

// A sapi over a real task manager and a settings file in a temporary folder. Added elements
// become task lines with the variables "selected" and "endpoint", as the core makes them.
struct sapi_rig {
    explicit sapi_rig(bool windows = true);
    sapi::collaborators objects();
    void check_thread();

    QTemporaryDir dir;
    std::unique_ptr<QSettings> settings;
    tasks::manager tasks;
    fake_console console;
    fake_window window;
    fake_table table;
    // The runtime goes before the API it calls into.
    std::unique_ptr<sapi> api;
    lua_runtime lua;
    bool window_mode = true;
    bool scan_finished = true;
    bool encrypt = true;
    QStringList packs;
    QStringList log;
    QList<sapi::task_entry> added;
    int scans = 0;
    // Set when a core callback ran on a thread other than the GUI thread.
    bool off_gui_thread = false;
    std::function<void()> on_scan;
};
