// The scripting API as plug-ins see it: the operations through which a plug-in acts on the
// tool, in a fixed slot order that built plug-ins rely on (append only, never reorder). The
// scripting API object implements it; a plug-in gets its pointer in initialize. GUI thread.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include <cstdint>
#include <functional>

// The answer of the registration service to a cloud-MAC registration.
struct registration_result {
    bool result = false;
    QDateTime date;  // invalid when the service gave none
    QString operator_mac;
    QHostAddress operator_ip;
};

namespace plugins {

class sapi_interface {
public:
    virtual ~sapi_interface() = default;

    // mode 0: text is a script file; mode 1: text is Lua code.
    virtual void sapi_run_lua(int mode, const QString& text) = 0;
    virtual void sapi_output_done() = 0;
    virtual void sapi_output_error(const QString& text, bool replace_last) = 0;
    virtual void sapi_output(const QString& text, bool replace_last) = 0;
    virtual QByteArray sapi_url_data(const QUrl& url) = 0;
    virtual void sapi_wait(const std::function<bool()>& condition) = 0;
    virtual QMap<QString, QVariant> sapi_caps() = 0;
    virtual void sapi_add_device(const QString& host, int port, const QString& user, const QString& password) = 0;
    virtual bool sapi_devices_clear() = 0;
    virtual std::uint64_t sapi_devices_export(const QString& path, bool quiet) = 0;
    virtual std::uint64_t sapi_devices_import(const QString& path) = 0;
    virtual std::uint64_t sapi_devices_scan() = 0;
    virtual bool sapi_download_file(const QUrl& url, const QString& path) = 0;
    virtual QHostAddress sapi_interface_ipv4(const QString& name) = 0;
    virtual QString sapi_interface_mac(const QString& name) = 0;
    virtual QVariant sapi_settings_get(const QString& key, const QVariant& fallback) = 0;
    virtual QStringList sapi_pack_list() const = 0;
    // (frequency in hertz, duration in seconds) pairs, played one after another.
    virtual void sapi_play_beep(const QList<QPair<float, float>>& tones) const = 0;
    virtual void sapi_play_sound(const QString& path, bool background) const = 0;
    virtual void sapi_play_video(const QUrl& url, const QMap<QString, QString>& options) = 0;
    virtual QList<QMap<QString, QVariant>> sapi_plugins() = 0;
    virtual bool sapi_register_device(const QString& key, const QString& first, const QString& second) = 0;
    virtual registration_result sapi_register_cloud_mac(const QString& name, unsigned type, const QString& operator_mac,
                                                        const QHostAddress& operator_ip) = 0;
    virtual QMap<QString, QString> sapi_url_contents(const QUrl& url) = 0;
    virtual QMap<QString, QString> sapi_rest_post(const QUrl& url, const QByteArray& form_data) = 0;
    virtual void sapi_run_lua_script(const QString& path) = 0;
    virtual void sapi_run_lua_code(const QString& code) = 0;
    virtual void sapi_settings_set(const QString& key, const QVariant& value) = 0;
    virtual void sapi_sleep(float seconds) = 0;
    virtual bool sapi_widget(const QString& toolbar, const QString& operation, const QStringList& args,
                             const QMap<QString, QString>& properties) = 0;
    virtual QString sapi_url_text(const QUrl& url) = 0;
    virtual QString sapi_version() = 0;
    virtual void sapi_view_image(const QUrl& url) = 0;
};

}  // namespace plugins
