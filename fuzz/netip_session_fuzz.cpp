// A whole NETIP client session against a device played from the input over a real loopback
// connection: the first byte chooses what the client does after its login (reads, write-backs,
// a reset, a reboot, DHCP, a firmware upload with progress), the rest are the device's answers
// in order (see scripted_peer.h). Whatever the answers, every call returns, nothing is read
// past a buffer, and the upload is never reported done unless the device said so.
#include "device/netip/dvr_networking.h"
#include "device/netip/password_text.h"
#include "scripted_peer.h"

#include <QCoreApplication>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

fuzz_support::scripted_peer* peer = nullptr;

dvr_networking::timeouts short_waits()
{
    dvr_networking::timeouts t;
    t.connect_ms = 2000;
    t.reply_ms = 40;
    t.write_ms = 1000;
    t.reset_reply_ms = 20;
    t.read_rounds = 8;
    t.read_round_ms = 5;
    t.install_total_ms = 300;
    return t;
}

// Does the input hold a well-framed 1524 message whose Ret is 515? Only then may an upload end
// in success. A loose check: the text "515" somewhere behind a 1524 header.
bool mentions_install_done(const std::vector<std::string>& answers)
{
    for (const std::string& a : answers)
        for (std::size_t at = 0; at + fuzz_support::header_size <= a.size(); ++at)
            if (static_cast<unsigned char>(a[at]) == 0xFF && static_cast<unsigned char>(a[at + 14]) == (1524 & 0xFF) &&
                static_cast<unsigned char>(a[at + 15]) == (1524 >> 8) && a.find("515", at) != std::string::npos)
                return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication app(*argc, *argv);
    peer = new fuzz_support::scripted_peer;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const int choice = data[0] % 8;
    const std::vector<std::string> answers = fuzz_support::cut_answers(data + 1, size - 1);
    peer->serve(answers);
    {
        dvr_networking client;
        client.set_timeouts(short_waits());
        if (client.connect_to(QStringLiteral("127.0.0.1"), peer->port()) &&
            client.login(QStringLiteral("admin"), netip::password_text(QStringLiteral("secret")))) {
            QString a, b, c, d;
            SDK_CONFIG_NET_COMMON_V2 net{};
            location_settings location{};
            switch (choice) {
            case 0:
                client.system_info(a, b, c, d);
                break;
            case 1:
                if (client.get_net_common(net))
                    client.set_net_common(net);
                break;
            case 2:
                if (client.get_location(location))
                    client.set_location(location);
                break;
            case 3:
                client.reset_configuration(16);
                break;
            case 4:
                client.reboot();
                break;
            case 5:
                client.set_dhcp(1);
                break;
            default: {
                // Two chunks and the end marker, then the device's progress.
                const std::uint64_t firmware_size = 40000;
                const bool done = client.upgrade_firmware(
                    [&](char* buffer, std::uint64_t offset, std::uint64_t& length) {
                        if (buffer == nullptr && offset == 0 && length == 0) {
                            length = firmware_size;
                            return true;
                        }
                        if (offset > firmware_size)
                            return false;
                        length = std::min(length, firmware_size - offset);
                        std::memset(buffer, 0x5A, static_cast<std::size_t>(length));
                        return true;
                    },
                    [](dvr_networking::upgrade_task_progress_type, std::uint8_t) {});
                if (done && !mentions_install_done(answers))
                    std::abort();
                break;
            }
            }
        }
        client.close();
    }
    peer->join();
    return 0;
}
