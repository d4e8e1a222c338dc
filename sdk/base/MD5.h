// MD5 (RFC 1321) as 32 lower-case hex characters, of a buffer or of a file, and the two makers of
// time-salted request tokens built on it.
#pragma once

#include "strings/SZString.h"

#include <cstdint>

namespace OS {

// The 16-byte RFC 1321 digest of n bytes (none for n <= 0 or null data).
void MD5Digest(unsigned char out[16], const void* data, int n);

// out holds 33 bytes. n <= 0: the text up to its NUL (null: the empty text). Returns 0.
int MD5HexString(char* out, const char* data, int n);
// The file's bytes as they are. 0, or -1 with the empty text when it cannot be opened or is no
// regular file (a FIFO or a device is refused without waiting for it).
int MD5HexFile(char* out, const char* path);

// out gets the MD5 of the salted, rearranged "salt + now in ms + text"; returns the ms used.
std::uint64_t MakeToken(const char* text, SZString& out);
std::uint64_t MakeToken2(const char* text, SZString& out);
// The same tokens for a given time (so a checker can recompute them). A text that does not fit
// the 256-byte token text is cut.
void MakeTokenAt(int kind, const char* text, std::uint64_t ms, SZString& out);
// Replaces the salt of kind 1 (14 characters by default) or 2 (16); a null salt restores the
// default. Returns -1 for another kind.
int SetTokenSalt(int kind, const char* salt);

}  // namespace OS
