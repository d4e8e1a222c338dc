/*
 * Gives the fixed answers of a back-end that can only flash, and holds the work its kinds share. A
 * derived class asks firmware_file for the path, starts its library, and feeds each upgrade
 * message to handle_upgrade_stage, which calls back into the derived report, next_step and
 * upgrade_failed.
 */
#include "device/sdk/file_upgrader.h"

#include "device/sdk/exceptions.h"

namespace sdk {

QStringList file_upgrader::supported_operations()
{
    return {QStringLiteral("flash")};
}

sdk::type file_upgrader::fallback_type(const QString&)
{
    return legacy_type;
}

bool file_upgrader::update_device(const device& d)
{
    set_stored_device(d);
    return true;
}

void file_upgrader::drop_tmp_file()
{
    tmp_file.reset();
    tmp_path.clear();
}

bool file_upgrader::change_ip(const QHostAddress&, const QHostAddress&)
{
    return false;
}

bool file_upgrader::change_port(const QString&, quint16)
{
    return false;
}

bool file_upgrader::change_subnet(const QHostAddress&)
{
    return false;
}

bool file_upgrader::set_dhcp(bool)
{
    return false;
}

bool file_upgrader::fix(bool)
{
    return false;
}

bool file_upgrader::flash(const QByteArray&)
{
    return false;
}

bool file_upgrader::import_configuration(const QString&)
{
    return false;
}

bool file_upgrader::reboot()
{
    return false;
}

bool file_upgrader::reset_configuration(const sdk::parameters&)
{
    return false;
}

bool file_upgrader::set_language(const QString&)
{
    return false;
}

// Succeeds without contacting the device, and emits no signal.
bool file_upgrader::identify()
{
    return true;
}

bool file_upgrader::await(const QHostAddress&, float)
{
    return true;
}

bool file_upgrader::uses_tmp_file()
{
    return true;
}

bool file_upgrader::execute(const sdk::prototype::operation&)
{
    return true;
}

QString file_upgrader::firmware_file(const QString& path)
{
    if (!path.isEmpty())
        return path;
    // A missing or damaged temporary file becomes an empty path here, so the exception does not
    // leave the slot that asked for the file.
    try {
        return tmp_file_path();
    } catch (const tmp_file_exception&) {
        return QString();
    }
}

void file_upgrader::handle_upgrade_stage(int stage, int value, int size)
{
    switch (stage) {
    case 2:
        report(flash_progress_type::sending, uint(value), uint(size));
        break;
    case 3:
        report(flash_progress_type::sending_complete, uint(value), uint(size));
        break;
    case 4:
        // At this stage the value is either progress or a result: 42 is progress, 515 is success,
        // and 501 to 514 or anything above 515 is a failure.
        if (value <= 500) {
            report(flash_progress_type::upgrading, uint(value), uint(size));
        } else if (value == 515) {
            report(flash_progress_type::done, 515, uint(size));
            // The final stage is reported before the step is dropped, so listeners hear of the end
            // before a following step starts.
            next_step();
        } else {
            upgrade_failed(uint(value));
        }
        break;
    case 5:
        report(flash_progress_type::upgrading_complete, uint(value), uint(size));
        break;
    case 6:
        if (value < 0) {
            // Widened before negating, because -2147483648 has no positive counterpart in int; as
            // a uint it becomes 2147483648.
            upgrade_failed(uint(-static_cast<qint64>(value)));
        } else {
            report(flash_progress_type::done, uint(value), uint(size));
            next_step();
        }
        break;
    default:
        // Leaves the steps alone, so an unknown stage does not end the upgrade.
        report(flash_progress_type::misinterpreted, uint(value), uint(size));
        break;
    }
}

}  // namespace sdk
