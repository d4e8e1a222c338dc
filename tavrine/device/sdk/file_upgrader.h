// The common ground of the back-ends that can only upgrade a device from a firmware file through
// an outside library (cindral, ulvar): every other operation is refused, the legacy back-end
// stands in for them, the firmware file is the one given or the verified temporary file, and
// the libraries' upgrade stages mean the same for both.
// The same threads as prototype: the creating (GUI) thread, except where a function says.
#pragma once

#include "device/sdk/prototype.h"

namespace sdk {

class file_upgrader : public prototype {
    Q_OBJECT
public:
    explicit file_upgrader(sdk::type kind) : prototype(kind) { }

public slots:
    QStringList supported_operations() override;
    sdk::type fallback_type(const QString& operation) override;
    bool update_device(const device& d) override;
    void drop_tmp_file() override;
    bool change_ip(const QHostAddress& address, const QHostAddress& mask) override;
    bool change_port(const QString& kind, quint16 port) override;
    bool change_subnet(const QHostAddress& mask) override;
    bool set_dhcp(bool enable) override;
    bool fix(bool full) override;
    bool flash(const QByteArray& firmware) override;
    bool import_configuration(const QString& path) override;
    bool reboot() override;
    bool identify() override;
    bool reset_configuration(const sdk::parameters& options) override;
    bool set_language(const QString& language) override;
    bool await(const QHostAddress& address, float seconds) override;
    bool uses_tmp_file() override;
    bool execute(const sdk::prototype::operation& op) override;

protected:
    // The file to upgrade from: path, or the temporary firmware file when path is empty (empty when
    // there is none either).
    QString firmware_file(const QString& path);

    // Turns one upgrade message of the library (its stage, value and size) into flash_progress:
    // stages 2 to 5 tell how far the upgrade is; 515 at stage 4 and a value of 0 or more at stage
    // 6 end it; beyond 500 at stage 4 and below 0 at stage 6 the value is the library's failure
    // code; any other stage is reported as misinterpreted. The thread that handles the library's
    // messages.
    void handle_upgrade_stage(int stage, int value, int size);
    // Reports a stage in the back-end's own way.
    virtual void report(flash_progress_type stage, uint current, uint total) = 0;
    // Drops the first step and runs the next.
    virtual void next_step() = 0;
    // The library ended the upgrade with its failure code.
    virtual void upgrade_failed(uint code) = 0;
};

}  // namespace sdk
