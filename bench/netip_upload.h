// A firmware upload through the tool's NETIP client to one simulated device, as the upload
// benchmarks make it: the single-device benchmark's measure, and the baseline of the batch
// benchmark's CPU time per GiB. Use from one thread.
#pragma once

#include "device/netip/dvr_networking.h"
#include "device/netip/password_text.h"
#include "support/devsim_fixture.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <cstring>

// What a simulated device is set to for an upload benchmark: it reports the install done at
// once, stays up, and does not hash the image, so that its own work stays out of the time.
inline QJsonObject quick_install_faults()
{
    return QJsonObject{
        {"upgrade_reboot", false}, {"progress", QJsonArray{515}}, {"progress_interval_ms", 0}, {"upload_md5", false}};
}

class netip_upload {
public:
    // Connects to the device and logs in with its own credentials.
    bool connect(const test_support::devsim_device& device)
    {
        return client_.connect_to(device.address, device.port) &&
            client_.login(device.user, netip::password_text(device.password));
    }

    // The whole upload, until the device reports the image installed.
    bool upload(const QByteArray& bytes)
    {
        const auto read_data = [&bytes](char* buffer, std::uint64_t offset, std::uint64_t& length) {
            const auto total = static_cast<std::uint64_t>(bytes.size());
            if (buffer == nullptr && offset == 0 && length == 0) {
                length = total;
                return true;
            }
            if (offset > total)
                return false;
            length = std::min(length, total - offset);
            std::memcpy(buffer, bytes.constData() + offset, length);
            return true;
        };
        const auto report_progress = [](dvr_networking::upgrade_task_progress_type, std::uint8_t) {};
        return client_.upgrade_firmware(read_data, report_progress);
    }

private:
    dvr_networking client_;
};
