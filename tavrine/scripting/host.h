// What scripting needs of the tool above it, in one interface that the core implements: the
// program's settings, log and mode, the task list and the LAN scan, the Lua runtime and the
// plug-ins the core keeps, and the windows (console, main window, device table), which exist
// in window mode only; there the core hands these calls to its front end, in batch mode the
// window operations do nothing. GUI thread only, except log_line, which any thread may call.
#pragma once

#include "model/records/endpoint.h"
#include "model/records/task_element.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

class settings_store;
class lua_runtime;
namespace plugins {
class loader;
}

namespace scripting {

// The console's animated status line while something runs.
enum class animation : int { waiting = 0, spinning = 1, scanning = 2 };

// A status message as the function that makes it in the interface's language (from values it
// holds by copy): the window makes it again when the language changes. Called on the GUI thread.
using status_text = std::function<QString()>;

class host {
public:
    virtual ~host() = default;

    // The program.
    virtual bool window_mode() const = 0;
    virtual settings_store& settings() = 0;
    // The setting "encrypt_passwords_on_export" as the program applies it now.
    virtual bool encrypt_passwords_on_export() const = 0;
    // The firmware pack files, the cache file left out when without_cache.
    virtual QStringList pack_files(bool without_cache) const = 0;
    virtual void log_line(const QString& source, const QString& text, const QStringList& tags) = 0;
    virtual lua_runtime& lua() = 0;
    virtual plugins::loader& plugins() = 0;

    // The task list.
    // Adds a flow for the element, selected.
    virtual void add_task_element(const task_element& element) = 0;
    virtual QStringList selected_idents() const = 0;
    // Adds a flow for every device of a CSV task file, as the command line's task file is
    // read; lines that do not read (a password that does not open among them) are logged and
    // skipped. The number of flows added.
    virtual quint64 import_task_file(const QString& path) = 0;
    // The endpoint of a flow; an empty one for an ident that names none.
    virtual endpoint endpoint_of(const QString& ident) const = 0;
    virtual int flow_count() const = 0;
    virtual bool tasks_running() const = 0;
    // Empties the task list and the device table; false, and nothing changes, while tasks run.
    virtual bool clear_devices() = 0;
    // Starts a LAN scan for count devices when counted, else one that runs until it ends.
    virtual void start_scan(bool counted, quint64 count) = 0;
    // True once the devices of the last scan are in the list.
    virtual bool scan_finished() const = 0;

    // The console. Texts are HTML; with replace_last the last line is removed first.
    virtual void console_print(const QString& html, bool replace_last) = 0;
    // A line shown as an error.
    virtual void console_print_error(const QString& html, bool replace_last) = 0;
    // Shows the animated line until the condition returns false, processing events meanwhile;
    // then removes it.
    virtual void console_wait(const std::function<bool()>& condition, const QString& text, bool clear,
                              animation kind) = 0;
    // Shows the picture at the URL, fetching its bytes with download.
    virtual void console_show_image(const QUrl& url, const std::function<QByteArray(const QUrl&)>& download) = 0;

    // The main window.
    virtual void set_toolbar_visible(const QString& toolbar, bool visible) = 0;
    virtual void create_toolbar_widgets(const QString& toolbar, const QStringList& args,
                                        const QMap<QString, QString>& properties) = 0;
    virtual void remove_toolbar_widget(const QString& toolbar, const QString& id) = 0;
    virtual void update_toolbar_widget(const QString& toolbar, const QString& id,
                                       const QMap<QString, QString>& properties) = 0;
    // A property of a declared widget; none when there is no such widget or property.
    virtual std::optional<QString> toolbar_widget_property(const QString& toolbar, const QString& id,
                                                           const QString& property) const = 0;
    virtual void show_status_message(const status_text& text) = 0;
    // A modal warning box with an OK button over the main window.
    virtual void show_warning(const QString& title, const QString& text) = 0;
    // A video player window on the URL; it deletes itself when closed.
    virtual void play_video(const QUrl& url, const QMap<QString, QString>& options) = 0;
};

}  // namespace scripting
