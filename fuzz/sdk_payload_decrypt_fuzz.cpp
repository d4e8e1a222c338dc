// The payload cipher's decryption of bytes from a device: arbitrary units (header and body) and
// arbitrary Base64 texts with any length bound. Nothing may be read past the unit or the bound, and
// what decrypts must come out whole blocks behind the room kept in front. The padding taken off
// what decrypted is zero bytes only, and never more than 16 of them, also behind a text.
#include "device/DataEncDec.h"
#include "device/NetIPHead.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 1 << 20)
        return 0;
    // An exact copy, so that a read past the input is caught.
    std::unique_ptr<char[]> unit(new char[size ? size : 1]);
    std::memcpy(unit.get(), data, size);
    const int n = static_cast<int>(size);

    ULVR_LIB::CDataEncDec* cipher =
        ULVR_LIB::NewDataEncDec(1, "{ \"NotEncryptMsgID\" : [ 1006 ] }", 0, "0123456789abcdef");
    XData out;
    const int decrypted = cipher->Decrypt(unit.get(), n, &out, ULVR_LIB::kNetIPHeadLen);
    if (decrypted < 0 || decrypted % 16 != 0 || (decrypted > 0 && out.Size() != ULVR_LIB::kNetIPHeadLen + decrypted))
        std::abort();
    cipher->Release();
    const char* body = decrypted > 0 ? out.Data() + ULVR_LIB::kNetIPHeadLen : nullptr;
    for (const int kept :
         {ULVR_LIB::UnpaddedLength(body, decrypted), ULVR_LIB::DecipheredTextLength(body, decrypted)}) {
        if (kept > decrypted || kept < decrypted - 16 || kept < 0)
            std::abort();
        for (int i = kept; i < decrypted; ++i)
            if (body[i] != '\0')
                std::abort();
    }

    XData text;
    const int bound = size > 0 ? data[0] : 0;
    const int result = ULVR_LIB::AesDecryptFromBase64(unit.get(), bound < n ? bound : n, "0123456789abcdef", &text, 4);
    if (result < -2 || (result > 0 && (result % 16 != 0 || text.Size() != 4 + result)))
        std::abort();
    return 0;
}
