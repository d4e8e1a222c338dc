// The stand-in library's login against a device played from the input over a real loopback
// connection: the input is the device's answer to the login request. Whatever it is, the login
// returns within its wait, and a handle is given only for a 1001 answer.
#include "brevik.h"
#include "scripted_peer.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

fuzz_support::scripted_peer* peer = nullptr;

template <typename F>
F entry(int ordinal)
{
    return reinterpret_cast<F>(brevik_ordinal(ordinal));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    peer = new fuzz_support::scripted_peer;
    entry<brevik_init_fn>(1)(0, 0);
    entry<brevik_connect_time_fn>(4)(300, 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string answer(reinterpret_cast<const char*>(data), size);
    peer->serve({answer});
    brevik_device_info info{};
    std::int32_t error = 0;
    const std::int32_t handle =
        entry<brevik_login_fn>(5)("127.0.0.1", peer->port(), "admin", "secret", &info, &error, 0);
    if (handle > 0) {
        const bool answered = size >= fuzz_support::header_size && data[0] == 0xFF && data[14] == (1001 & 0xFF) &&
            data[15] == (1001 >> 8);
        if (!answered)
            std::abort();
        entry<brevik_logout_fn>(7)(handle);
    }
    peer->join();
    return 0;
}
