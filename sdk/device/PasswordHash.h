// The 8-character password hash that devices compare at login (the NETIP login never carries a
// password in clear). Keeps no state: any thread.
#pragma once

namespace ULVR_LIB {

// Writes the 8 characters of 0-9, A-Z, a-z and a NUL (9 bytes) into out; a null password is hashed
// as the empty text.
void EncryptPasswordMD5(char* out, const char* password);

// Zero-fills the 512 bytes of out, writes the hash into it and "MD5" into encryptType (4 bytes).
void HashLoginPassword(const char* password, char* out, char* encryptType);

}  // namespace ULVR_LIB
