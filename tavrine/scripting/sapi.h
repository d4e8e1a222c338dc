// The scripting API: the one object through which the core's command executor, Lua scripts
// and plug-ins act on the tool (console output, Lua, settings, the task list, the network,
// sounds, video and the script-declared tool-bar widgets). Whatever it needs of the tool above
// scripting it asks of its host (scripting::host). It belongs to the GUI thread; the
// operations bound into Lua (lua_bindings) may be called from the Lua runtime's thread and
// carry out what touches the task list, the device table or the windows on the GUI thread.
#pragma once

#include "scripting/host.h"
#include "scripting/lua_runtime.h"
#include "scripting/sapi_interface.h"

#include <QObject>
#include <QSet>

#include <atomic>
#include <exception>
#include <string>

class QEventLoop;

class sapi : public QObject, public plugins::sapi_interface {
    Q_OBJECT
public:
    class unsupported_value_exception : public std::exception {
    public:
        explicit unsupported_value_exception(const QString& value);
        const char* what() const noexcept override { return message_.c_str(); }
        const QString& value() const { return value_; }

    private:
        QString value_;
        std::string message_;
    };

    // The setting that bounds the body of a script's HTTP request, in MiB (default 256, at most
    // 2047): a larger answer is refused, also one that announces no length and never ends.
    static const QString http_limit_setting;
    static constexpr qint64 default_http_limit_mib = 256;
    static constexpr qint64 max_http_limit_mib = 2047;

    // How an HTTP request of a script ended.
    enum class fetch_failure { none, network, timed_out, too_large, stopped };
    struct fetch_result {
        QByteArray body;  // also an HTTP error's page; empty after the other failures
        fetch_failure failure = fetch_failure::none;
        QString error;  // what went wrong, for the user; empty when nothing did
        // The request gave no body that a caller may use: it timed out, was too large or was
        // stopped (a network error or an HTTP error still gives its body, perhaps empty).
        bool refused() const { return failure != fetch_failure::none && failure != fetch_failure::network; }
    };

    // The host outlives the API.
    sapi(scripting::host& host, bool portable);
    ~sapi() override;
    // How long one HTTP request may take in all before it is abandoned (default 30 s).
    void set_network_timeout(int milliseconds) { network_timeout_ms_ = milliseconds; }

    // The HTTP operations with their failures told apart; the interface's operations below
    // give only their plain results.
    fetch_result http_get(const QUrl& url);
    fetch_result http_post(const QUrl& url, const QByteArray& form_data);
    // Stores the body of a GET where sapi_download_file puts it, replacing a file there only
    // when the whole body arrived; the failure's text, empty when the file was written.
    QString download(const QUrl& url, const QString& path);

    // sapi_devices_export that tells why nothing was written: the reason in failure.
    std::uint64_t export_devices(const QString& path, bool quiet, QString* failure);
    // sapi_run_lua that tells whether the chunk started: false with the reason in failure (the
    // console's text, with its cause) when it did not.
    bool run_lua(int mode, const QString& text, QString* failure);

    static bool parse_bool(const QString& text);
    static float parse_frequency(const QString& text);
    static float parse_duration(const QString& text);
    // The timer length of a script's sleep: 0 for NaN and for values that are not positive, the
    // largest a timer takes for values beyond it.
    static int sleep_milliseconds(float seconds);

    // The 16-bit mono samples (44100 per second, little-endian) of one beep tone; empty for a
    // duration of 0 and for values out of bounds (negative, or longer than max_beep_seconds).
    static QByteArray beep_samples(float frequency, float duration);
    static constexpr float max_beep_seconds = 60.0F;

    // The record the core binds into the Lua runtime: the operations a script may call, safe
    // to call from the runtime's thread.
    lua_runtime::sapi_bindings lua_bindings();

    // Appends the HTML unchanged (the core's own markup); nothing in batch mode.
    void sapi_output_raw(const QString& html, bool replace_last);

    void sapi_run_lua(int mode, const QString& text) override;
    void sapi_output_done() override;
    void sapi_output_error(const QString& text, bool replace_last) override;
    void sapi_output(const QString& text, bool replace_last) override;
    QByteArray sapi_url_data(const QUrl& url) override;
    void sapi_wait(const std::function<bool()>& condition) override;
    QMap<QString, QVariant> sapi_caps() override;
    void sapi_add_device(const QString& host, int port, const QString& user, const QString& password) override;
    bool sapi_devices_clear() override;
    std::uint64_t sapi_devices_export(const QString& path, bool quiet) override;
    std::uint64_t sapi_devices_import(const QString& path) override;
    std::uint64_t sapi_devices_scan() override;
    bool sapi_download_file(const QUrl& url, const QString& path) override;
    QHostAddress sapi_interface_ipv4(const QString& name) override;
    QString sapi_interface_mac(const QString& name) override;
    QVariant sapi_settings_get(const QString& key, const QVariant& fallback) override;
    QStringList sapi_pack_list() const override;
    void sapi_play_beep(const QList<QPair<float, float>>& tones) const override;
    void sapi_play_sound(const QString& path, bool background) const override;
    void sapi_play_video(const QUrl& url, const QMap<QString, QString>& options) override;
    QList<QMap<QString, QVariant>> sapi_plugins() override;
    bool sapi_register_device(const QString& key, const QString& first, const QString& second) override;
    registration_result sapi_register_cloud_mac(const QString& name, unsigned type, const QString& operator_mac,
                                                const QHostAddress& operator_ip) override;
    QMap<QString, QString> sapi_url_contents(const QUrl& url) override;
    QMap<QString, QString> sapi_rest_post(const QUrl& url, const QByteArray& form_data) override;
    void sapi_run_lua_script(const QString& path) override { sapi_run_lua(0, path); }
    void sapi_run_lua_code(const QString& code) override { sapi_run_lua(1, code); }
    void sapi_settings_set(const QString& key, const QVariant& value) override;
    void sapi_sleep(float seconds) override;
    // Ends a sleep or wait under way at once, and every later one too: the scripts that make
    // them are being stopped. GUI thread.
    void end_waits();
    // Whether end_waits was called; a wait of a script command that the API does not make (a
    // console's, a command's own) ends on it too. Any thread.
    bool waits_ended() const { return waits_ended_.load(); }
    bool sapi_widget(const QString& toolbar, const QString& operation, const QStringList& args,
                     const QMap<QString, QString>& properties) override;
    QString sapi_url_text(const QUrl& url) override;
    QString sapi_version() override;
    void sapi_view_image(const QUrl& url) override;

    // The flat map of a JSON body: the top-level object's members as text (numbers in
    // decimal, booleans "true"/"false", null, arrays and objects empty); empty for anything
    // but an object.
    static QMap<QString, QString> flat_json_map(const QByteArray& body);

private:
    // A GET (post_data null) or a form POST, bounded by the network time-out and the size
    // limit, given up when stop returns true; a time-out or a refused size is logged.
    fetch_result fetch(const QUrl& url, const QByteArray* post_data, const std::function<bool()>& stop = {});
    // The size limit of a request's body, from the settings (read on the GUI thread).
    qint64 http_limit_bytes();
    // Writes a downloaded body where sapi_download_file puts it; the failure's text, empty
    // when the file was written.
    QString store_download(const fetch_result& got, const QString& path) const;
    // The LAN scan of sapi_devices_scan, whose wait ends early when give_up returns true.
    std::uint64_t scan_devices(const std::function<bool()>& give_up);
    // Every wait of the API that polls: sleep 10 ms, then process events for at most 100 ms, for
    // as long as the condition holds and the waits have not been ended.
    void poll_while(const std::function<bool()>& condition) const;
    // Set by end_waits (read also by the Lua runtime's thread in its network waits); the sleep
    // under way, to be ended with it.
    std::atomic<bool> waits_ended_{false};
    QEventLoop* sleeping_ = nullptr;
    bool window_mode() const;
    void log(const QString& text) const;
    // Runs work on the GUI thread (directly when already there) and returns its result; a
    // QString it throws is thrown again to the caller.
    template <typename R>
    R on_gui_thread(const std::function<R()>& work);

    scripting::host& host_;
    QSet<QString> registered_;
    bool portable_ = false;
    int network_timeout_ms_ = 30000;
};
