// Base64 (standard alphabet, "=" padding) in two codecs: the first allocates its results, the
// second writes into the caller's buffers. Neither validates its input.
#pragma once

#include "base/XData.h"
#include "strings/SZString.h"

namespace OS {

// Encoding result: 4 characters per started group of 3 bytes, NUL-terminated, from new[]; null
// when there is no memory.
char* Base64EncodeRaw(const void* data, int n);
// Decoded bytes in a zero-filled new[] buffer; *size gets the reported size, which is larger than
// the data (n / 4 * 3 + 4, + 3 or + 2 for one, two or three "=" at the end). Null for a null text,
// n <= 0 or no memory.
char* Base64DecodeRaw(const char* text, int n, int* size);

// out adopts the encoding; returns its text. Without memory out becomes empty.
const char* Base64Encode(const void* data, int n, SZString& out);
const char* Base64EncodeStr(const char* text, SZString& out);
// out adopts the decoded buffer with the reported size; returns its data (null when nothing).
char* Base64Decode(const char* text, int n, XData& out);
char* Base64DecodeBuf(const char* text, int n);

int Base64EncodeLen(int n);
// Returns the number of characters + 1.
int Base64EncodeTo(char* out, const void* data, int n);
// With k leading alphabet characters: (k + 3) / 4 * 3 + 1.
int Base64DecodeLen(const char* text);
// Decodes the leading run of alphabet characters ("=" ends it) and writes a NUL behind the bytes;
// returns the number of bytes.
int Base64DecodeTo(char* out, const char* text);
// The same within the first n characters at most: bytes behind them are never read. out holds
// n / 4 * 3 + 3 bytes.
int Base64DecodeTo(char* out, const char* text, int n);

}  // namespace OS
