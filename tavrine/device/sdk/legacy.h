// The default back-end: most operations log in over the tool's own NETIP client on the
// back-end's queue thread; network-settings changes without a login and the wait for a device
// that comes back go through the older device library.
// Public operations: the creating (GUI) thread; they only queue (execute_named in immediate mode
// blocks its caller until the queue thread has run the operation). Everything else: the queue
// thread.
#pragma once

#include "device/netip/dvr_networking.h"
#include "device/sdk/brevik_api.h"
#include "device/sdk/legacy_failures.h"
#include "device/sdk/prototype.h"

#include <memory>

namespace sdk {

class legacy : public prototype {
    Q_OBJECT
public:
    struct timeouts {
        dvr_networking::timeouts client;
        // Pause between two polls of a device that is coming back.
        int await_pause_ms = 250;
        // How long an address change waits for another device's change to leave the library.
        int settings_busy_limit_ms = 60000;
    };

    legacy();
    ~legacy() override;

    // Before operations are queued.
    void set_timeouts(const timeouts& t);

    // Replaces the library's entry points for every legacy back-end; the library counts as not
    // started again.
    static void use_library(const brevik_api& api);

    // Sends a network record to the device through the library without a login, to the stored
    // host (where the device answers before the change); true on success.
    bool set_network_settings(const SDK_CONFIG_NET_COMMON_V2& record);

public slots:
    QStringList supported_operations() override;
    sdk::type fallback_type(const QString& operation) override;
    bool init(const QString& ident, const device& d) override;
    bool update_device(const device& d) override;
    void drop_tmp_file() override;
    bool change_ip(const QHostAddress& address, const QHostAddress& mask) override;
    bool change_port(const QString& kind, quint16 port) override;
    bool change_subnet(const QHostAddress& mask) override;
    bool set_dhcp(bool enable) override;
    bool flash_file(const QString& path) override;
    bool fix(bool full) override;
    bool flash(const QByteArray& firmware) override;
    bool import_configuration(const QString& path) override;
    bool reboot() override;
    bool identify() override;
    bool reset_configuration(const sdk::parameters& options) override;
    bool set_language(const QString& language) override;
    bool await(const QHostAddress& address, float seconds) override;
    bool uses_tmp_file() override;
    bool execute_named(const QString& name, const QVariantList& args, bool queued, bool with_client, bool with_login,
                       bool emit_done) override;
    bool execute(const sdk::prototype::operation& op) override;

protected:
    void abandon_sequence() override;
    bool is_login_step(operation_code code) const override;

private:
    bool op_login();
    bool op_logout();
    bool op_await(const QHostAddress& address, float seconds);
    bool op_change_ip(const QHostAddress& address, const QHostAddress& mask);
    bool op_change_port(const QString& kind, quint16 port);
    bool op_change_subnet(const QHostAddress& mask);
    bool op_change_transfer_policy(const QString& policy);
    bool op_set_dhcp(bool enable);
    bool op_identify();
    bool op_fix(bool full);
    bool op_import_configuration(const QString& path);
    bool op_reboot();
    bool op_reset_configuration(bool network_only);
    bool op_set_language(const QString& language);
    bool op_upgrade_firmware(const QByteArray& firmware);
    bool op_flash_file(const QString& path);

    static brevik_api library_api();
    // Emit failed with the code's text from the table (its %1 filled with argument) or with a
    // text of the caller's, unless the back-end is being destroyed; false.
    bool fail(legacy_failure code, const QString& argument = QString());
    bool fail_with(legacy_failure code, const QString& text);
    // The text followed by the cause the NETIP client recorded for the failed step, if any.
    QString with_cause(const QString& text) const;
    // Hands a network record to the library, one change of any device at a time; false when
    // the library refuses or the back-end stops while waiting for its turn.
    bool send_network_change(const SDK_CONFIG_NET_COMMON_V2& record);
    void destroy_client();

    std::unique_ptr<dvr_networking> netip_client;
    timeouts timeouts_;
};

}  // namespace sdk
