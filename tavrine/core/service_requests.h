// What a line's tasks ask of the update service: update checks, firmware downloads and
// confirmations whose answers end the line's current task, and the firmware at hand in the cache
// or a pack. The service link implements it; the core hands it to the flow runner once at start,
// so a device's round trip to the service runs between the two alone. GUI thread.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace client {
struct device_info;
}
namespace firmware_pack {
class pack;
}

class service_requests {
public:
    // Asks the update service for the firmware offered to the line's device; the answer ends the
    // line's current task. False when the request could not be made.
    virtual bool request_update(const QString& ident, const QString& serial, const client::device_info& device) = 0;
    // Asks to confirm the device's new firmware; likewise.
    virtual bool request_confirm(const QString& ident, const QString& serial) = 0;
    // Gets the firmware version for the line's current task, which flashes it when it arrives.
    virtual void request_download(const QString& ident, const QString& serial, const QString& version) = 0;
    // The firmware version from the cache; empty when the cache lacks it or is unusable.
    virtual QByteArray cached_firmware(const QString& version) = 0;
    // Called as a line's upload is about to begin. While the update service is switched off, a
    // flash of its firmware (the line's current task is the update's flash) could never be
    // confirmed: the line's task then ends as interrupted, saying why, and this returns true (the
    // upload must not begin).
    virtual bool refuse_unconfirmable_flash(const QString& ident) = 0;
    // Forgets the firmware taken from the cache during the run that ended.
    virtual void forget_run_firmware() = 0;
    // The lines whose update check or firmware download was given up, apart: their devices were
    // stopped at different points.
    struct given_up {
        QStringList checks;
        QStringList downloads;
    };
    // Gives up every update check and download that a line waits for (the run stops, and their
    // devices have not begun flashing): the lines that waited, whose current tasks the caller
    // ends; no answer reaches them any more. Confirmations of flashed firmware still go out.
    virtual given_up give_up_checks_and_downloads() = 0;
    // The longest one confirmation may take: without any answer (idle_ms) and in all (total_ms).
    struct request_bounds {
        int idle_ms = 0;
        int total_ms = 0;
    };
    virtual request_bounds confirmation_bounds() const = 0;
    // The pack's firmware version, checked; empty when it cannot be had (logged).
    virtual QByteArray pack_firmware(const firmware_pack::pack& pack, const QString& version) const = 0;

protected:
    ~service_requests() = default;
};
