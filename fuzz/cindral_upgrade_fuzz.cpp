// The cloud-device library stand-in's upgrade against a device played from the input over a
// real loopback connection: the input is the device's answers to the login, the upgrade's start,
// each chunk, and the install reports. Whatever they are, the upgrade ends with exactly one final
// message within its waits.
#include "platform/cindral/cindral_sdk.h"
#include "scripted_peer.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include <unistd.h>

namespace {

fuzz_support::scripted_peer* peer = nullptr;
std::int32_t registration = -1;
std::string firmware_path;

std::mutex lock;
std::condition_variable arrived;
int endings = 0;

std::int32_t on_message(std::int32_t, std::int32_t message, std::int32_t stage, std::int32_t value, std::int32_t,
                        std::int32_t, std::int32_t, std::int32_t, const char*, void*)
{
    const bool ends = message == CINDRAL_MSG_UPGRADE_PROGRESS &&
        (stage == CINDRAL_STAGE_RESULT || (stage == CINDRAL_STAGE_INSTALLING && value > 100 && value != 515));
    if (ends) {
        std::lock_guard<std::mutex> guard(lock);
        ++endings;
        arrived.notify_all();
    }
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    peer = new fuzz_support::scripted_peer;
    char path[] = "/tmp/cindral_fuzz_XXXXXX";
    const int fd = ::mkstemp(path);
    const std::string image(40000, 'f');  // two chunks
    if (fd < 0 || ::write(fd, image.data(), image.size()) != static_cast<ssize_t>(image.size()))
        std::abort();
    ::close(fd);
    firmware_path = path;
    const std::string settings = "{\"ServerPort\":" + std::to_string(peer->port()) + "}";
    if (CindralSDK_Init(settings.c_str()) != 0 ||
        CindralSDK_Device_SetLocalUserNameAndPwd("127.0.0.1", "admin", "x") != 0)
        std::abort();
    registration = CindralSDK_RegisterCallback(&on_message, nullptr);
    if (registration < 0)
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    peer->serve(fuzz_support::cut_answers(data, size));
    {
        std::lock_guard<std::mutex> guard(lock);
        endings = 0;
    }
    if (CindralSDK_Device_UpgradeByFile(registration, "127.0.0.1", firmware_path.c_str(), 300, 0) <= 0)
        std::abort();
    {
        std::unique_lock<std::mutex> guard(lock);
        if (!arrived.wait_for(guard, std::chrono::seconds(30), [] { return endings > 0; }))
            std::abort();
    }
    peer->join();
    // Nothing follows the end.
    std::lock_guard<std::mutex> guard(lock);
    if (endings != 1)
        std::abort();
    return 0;
}
