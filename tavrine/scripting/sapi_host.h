// What the scripting API needs of the windows and the device table, which live in higher
// areas: the core and the windows implement these and hand them to sapi. None
// exists in batch mode, where sapi holds null pointers instead. GUI thread only.
#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>

namespace scripting {

// The console window.
class console_port {
public:
    virtual ~console_port() = default;
    // Appends one HTML line; with replace_last the last line is removed first.
    virtual void print(const QString& html, bool replace_last) = 0;
    // Appends one line shown as an error (the console colours it); text is HTML.
    virtual void print_error(const QString& html, bool replace_last) = 0;
    // Shows an animated status line (kind 0 waiting, 1 spinning, 2 scanning) until the
    // condition returns false, processing events meanwhile; then removes the line.
    virtual void wait_animated(const std::function<bool()>& condition, const QString& text, bool clear,
                               int kind) = 0;
    // Shows the picture at the URL, fetching its bytes with download.
    virtual void print_image(const QUrl& url, const std::function<QByteArray(const QUrl&)>& download) = 0;
};

// The main window and the windows it opens.
class window_port {
public:
    virtual ~window_port() = default;
    virtual void set_toolbar_visible(const QString& toolbar, bool visible) = 0;
    virtual void create_toolbar_widgets(const QString& toolbar, const QStringList& args,
                                        const QMap<QString, QString>& properties) = 0;
    virtual void remove_toolbar_widget(const QString& toolbar, const QString& id) = 0;
    virtual void update_toolbar_widget(const QString& toolbar, const QString& id,
                                       const QMap<QString, QString>& properties) = 0;
    virtual void show_status_message(const QString& text) = 0;
    // A modal warning box with an OK button over the main window.
    virtual void show_warning(const QString& title, const QString& text) = 0;
    // A new video player window on the URL; it deletes itself when closed.
    virtual void play_video(const QUrl& url, const QMap<QString, QString>& options) = 0;
};

// The device table's model.
class device_table_port {
public:
    virtual ~device_table_port() = default;
    virtual void clear() = 0;
};

}  // namespace scripting
