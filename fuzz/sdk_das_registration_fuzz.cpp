// The registration server's reading of a connection's first bytes: any bytes, as a device or
// anyone else sends them, decide whether to wait, close, register a device (1008) or hand a media
// connection to a channel. Registered devices are dropped after each input.
#include "sdk_runtime.h"

#include "base/HandleCalls.h"
#include "device/DASServer.h"
#include "device/DataCenter.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool started = (StartSdkRuntime(), true);
    (void)started;
    const int decision =
        ULVR_LIB::DecideDASConnection(reinterpret_cast<const char*>(data), static_cast<int>(size), "127.0.0.1", 4000);
    if (decision < -1)
        std::abort();
    // Destroyed outside the registry's lock: a device's handler may be waiting for it.
    ULVR_LIB::CDataCenter::ReleaseInstance();
    XBASIC::DrainReleaseQueue();
    return 0;
}
