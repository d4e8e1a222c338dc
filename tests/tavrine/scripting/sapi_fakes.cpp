/*
 * Carries out what the scripting API asks of its host, in memory and without windows. Task
 * operations work on a real task manager, so selection, endpoints and the running count come from
 * real task lines. Console, toolbar and status calls just leave a text or value that a test
 * compares later. Several operations pass through check_thread, which sets a flag for the test to
 * read at its end. The callbacks on_import and on_scan let a test decide what an import or a scan
 * does.
 */
#include "sapi_fakes.h"

#include "model/tasks/task_variables.h"

#include <QCoreApplication>
#include <QThread>

sapi_rig::sapi_rig(bool windows) : windows(windows)
{
    // settings() dereferences this pointer, so it is filled before the API gets the host.
    config = std::make_unique<settings_store>(dir.filePath("tq.config"));
    api = std::make_unique<sapi>(*this, false);
    runtime.init();
    runtime.bindings.assign(api->lua_bindings());
}

sapi_rig::~sapi_rig() = default;

// The flag is set but not cleared here, so one call from a wrong thread stays visible until the
// test looks.
void sapi_rig::check_thread() const
{
    if (QThread::currentThread() != QCoreApplication::instance()->thread()) {
        off_gui_thread = true;
    }
}

QStringList sapi_rig::pack_files(bool) const
{
    check_thread();
    return packs;
}

void sapi_rig::log_line(const QString& source, const QString& text, const QStringList& tags)
{
    log.append(QStringLiteral("%1 %2 %3").arg(source, tags.join(','), text));
}

void sapi_rig::add_task_element(const task_element& element)
{
    check_thread();
    added.append(element);
    auto line = tasks.add_flow(element.ident);
    // A new line starts out selected, so selected_idents returns it without further steps.
    line->set_param("selected", true);
    line->set_param("endpoint", QVariant::fromValue(element.endpoint));
}

quint64 sapi_rig::import_task_file(const QString& path)
{
    check_thread();
    imports.append(path);
    // The callback takes precedence; without one the fixed number in imported is the answer.
    return on_import ? on_import(path) : imported;
}

QStringList sapi_rig::selected_idents() const
{
    check_thread();
    QStringList selected;
    for (const QString& ident : tasks.flow_idents()) {
        if (tasks.flow(ident)->params().value("selected").toBool()) {
            selected.append(ident);
        }
    }
    return selected;
}

endpoint sapi_rig::endpoint_of(const QString& ident) const
{
    const auto line = tasks.flow(ident);
    // An unknown identifier gives a default endpoint.
    return line ? tasks::vars::endpoint_of(*line) : endpoint();
}

bool sapi_rig::clear_devices()
{
    // A running task refuses the whole operation before the table or the task list is touched.
    if (tasks.running_count() != 0) {
        return false;
    }
    if (windows) {
        ++table.cleared;
    }
    tasks.clear();
    return true;
}

void sapi_rig::start_scan(bool, quint64)
{
    check_thread();
    ++scans;
    // Cleared before the callback runs, so that on_scan may finish the scan at once by setting it
    // again.
    scan_done = false;
    if (on_scan) {
        on_scan();
    }
}

void sapi_rig::console_print(const QString& html, bool replace_last)
{
    console.lines.append((replace_last ? "~print:" : "print:") + html);
}

void sapi_rig::console_print_error(const QString& html, bool replace_last)
{
    console.lines.append((replace_last ? "~error:" : "error:") + html);
}

void sapi_rig::console_wait(const std::function<bool()>& condition, const QString& text, bool,
                            scripting::animation kind)
{
    console.waits.append(QStringLiteral("%1:%2").arg(static_cast<int>(kind)).arg(text));
    // Events are processed between the short sleeps because the condition may depend on a timer or
    // a queued call of this thread. There is no time limit: the wait lasts as long as the
    // condition holds.
    while (condition()) {
        QThread::msleep(5);
        QCoreApplication::processEvents();
    }
}

void sapi_rig::console_show_image(const QUrl& url, const std::function<QByteArray(const QUrl&)>& download)
{
    // In batch mode the picture is not even downloaded.
    if (!windows) {
        return;
    }
    console.images.append(url);
    console.image_bytes = download(url);
}

void sapi_rig::set_toolbar_visible(const QString& toolbar, bool visible)
{
    // The flag is recorded as a number, for example "visible main 1".
    window.calls.append(QStringLiteral("visible %1 %2").arg(toolbar).arg(visible));
}

void sapi_rig::create_toolbar_widgets(const QString& toolbar, const QStringList& args, const QMap<QString, QString>&)
{
    window.calls.append(QStringLiteral("create %1 %2").arg(toolbar, args.join(',')));
}

void sapi_rig::remove_toolbar_widget(const QString& toolbar, const QString& id)
{
    window.calls.append(QStringLiteral("remove %1 %2").arg(toolbar, id));
}

void sapi_rig::update_toolbar_widget(const QString& toolbar, const QString& id, const QMap<QString, QString>& p)
{
    // Of the properties only "value" is recorded.
    window.calls.append(QStringLiteral("update %1 %2 %3").arg(toolbar, id, p.value("value")));
}

std::optional<QString> sapi_rig::toolbar_widget_property(const QString& toolbar, const QString& id,
                                                         const QString& property) const
{
    window.calls.append(QStringLiteral("property %1 %2 %3").arg(toolbar, id, property));
    return std::nullopt;
}

void sapi_rig::show_status_message(const scripting::status_text& text)
{
    window.calls.append("status " + text());
}

void sapi_rig::show_warning(const QString& title, const QString& text)
{
    window.calls.append(QStringLiteral("warning %1: %2").arg(title, text));
}

void sapi_rig::play_video(const QUrl& url, const QMap<QString, QString>&)
{
    window.calls.append("video " + url.toString());
}
