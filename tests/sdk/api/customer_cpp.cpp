// A C++ program of the SDK's users: the public header compiles as C++ and its functions link from
// libUlvarSDK.so with C names.
#include "UlvarSDK.h"

#include <cstdio>
#include <cstring>

int main()
{
    char hash[9] = {};
    const bool hashed = ULVR_EncryptPassword("admin", hash, sizeof hash) == 1 && std::strcmp(hash, "6QNMIQGe") == 0;
    const bool stub = User_Init(1) == ULVR_EE_NOT_SUPPORTED;
    const ULVR_InitParam init{0, nullptr, nullptr};
    const bool started = ULVR_Init(&init) == 0;
    const bool stopped = ULVR_UnInit() >= 0;
    if (!(hashed && stub && started && stopped)) {
        std::fprintf(stderr, "FAILED: hash %d, stub %d, start %d, stop %d\n", hashed, stub, started, stopped);
        return 1;
    }
    return 0;
}
