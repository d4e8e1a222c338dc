// The firmware upgrade of a device session, against a device played from the input over a real
// loopback connection: the input is the device's answers to the encryption probe, the login, the
// upgrade's start and the file's block, and behind the block (the last one) every answer left: its
// acknowledgement and the progress (1524) and result (1527) reports a device sends on its own.
// Whatever they say, the upgrade and the session end within their waits and leave nothing behind.
#include "scripted_peer.h"
#include "sdk_runtime.h"
#include "session_caller.h"

#include "base/XIndex.h"

#include <cstdint>
#include <cstdlib>
#include <string>

#include <unistd.h>

namespace {

std::string firmware_path;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    StartSdkRuntime();
    char path[] = "/tmp/ulvar_upgrade_fuzz_XXXXXX";
    const int fd = ::mkstemp(path);
    const std::string image(1000, 'f');  // one block, the last
    if (fd < 0 || ::write(fd, image.data(), image.size()) != static_cast<ssize_t>(image.size()))
        std::abort();
    ::close(fd);
    firmware_path = path;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // A listener of its own: a connection the last session left in the backlog (it reconnects once
    // it loses its device) must not take this input's answers.
    fuzz_support::scripted_peer peer;
    peer.serve(fuzz_support::cut_answers(data, size));

    auto* caller = new SessionCaller;
    caller->AddRef();
    auto* session = new ULVR_LIB::CNetDevice(ULVR_LIB::DEV_CONNECT_DIRECT);
    const XHandle handle = session->GetHandle();
    caller->LogIn(handle, peer.port());
    XHandle upgrade = 0;
    if (caller->WaitForLogin())
        upgrade = ULVR_LIB::StartDevUpgrade(caller->GetHandle(), handle, firmware_path.c_str());
    caller->WaitForEnd();
    XBASIC::DestroyObject(upgrade, 0);
    XBASIC::DestroyObject(handle, 0);
    peer.join();
    XBASIC::DestroyObject(caller->GetHandle(), 0);
    caller->Release();
    XBASIC::DrainReleaseQueue();
    return 0;
}
