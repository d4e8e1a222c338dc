// The DES and triple-DES unit that the SDK keeps beside the password hash. Its bit order differs
// from standard DES (bytes are read least significant bit first, S-box outputs are written least
// significant bit first, the halves are not exchanged after the last round), so its output is not
// that of standard DES. Keeps its work on the caller's stack: any thread.
#pragma once

namespace ULVR_LIB {

// Processes the length rounded up to whole 8-byte blocks (input and output both hold that many
// bytes; no padding is added). Keys of up to 8 bytes give single DES; longer keys (at most 16
// bytes are read, missing ones are zero) give triple DES with bytes 0-7 and 8-15. False when out,
// in or key is null or there is no whole block to process.
bool DesEncrypt(char* out, const char* in, long length, const char* key, int keyLength);
bool DesDecrypt(char* out, const char* in, long length, const char* key, int keyLength);

}  // namespace ULVR_LIB
