// Text tools on NUL-terminated byte texts: prefix and suffix tests, case-insensitive and byte
// searches, line ends, trimming, path and host:port splitting, random texts, character sets and
// number texts. None takes a lock.
#pragma once

#include "strings/SZString.h"

#include <string>

namespace OS {

// 1 when s begins (ends) with t. When s or t is null: 1 exactly when s is not null.
int StrStartWith(const char* s, const char* t);
int StrStartWithNoCase(const char* s, const char* t);
int StrEndWith(const char* s, const char* t);
int StrEndWithNoCase(const char* s, const char* t);

// First place of w in s, starting within the first n characters of s (n <= 0 or n >= length: the
// whole text). Characters match when equal or when their codes differ by exactly 32.
const char* StrStrNoCase(const char* s, const char* w, int n);

const char* MemFind(const char* b, int n, const char* p, int m);
const char* MemFindStr(const char* b, int n, const char* p);

// Just behind the first CR LF (length 2) or lone CR or LF (length 1); null when there is none.
const char* FindLineEnd(const char* s, int* length);
const char* NextLine(const char* s);

// Blanks (the space character only) off both ends, in place.
char* TrimSpace(char* s);
// TrimSpace, then one pair of enclosing double quotes.
char* TrimSpaceQuotes(char* s);

// 0, or -1 for an empty path or one of 256 characters or more.
int SplitPath(const char* path, SZString& drive, SZString& folder, SZString& name, SZString& ext);
// host must hold 32 bytes. -1 for null text or host, -2 when the text yields no item, else 0.
int ParseHostPort(const char* text, char* host, int* port);
const char* StrAfterLastUnderscore(const char* s);

// n letters and digits (upper, lower, digit chosen alike) and a NUL; buf holds n + 1 bytes. Drawn
// from the kernel's random source, so texts used as keys or nonces cannot be predicted.
char* RandomStr(char* buf, int n);

// "ansi" is UTF-8 here. Pairs: ansi->utf-8, utf-8->ansi, ansi->unicode (UTF-16LE), gbk or
// gb2312->utf-8, utf-8->gbk. Any other pair leaves out unchanged. Returns out's text.
const char* ConvertCharset(const char* from, const char* to, const char* text, SZString& out);

const char* SetStrRange(const char* first, const char* end, SZString& out);
SZString IntToStr(int value);
SZString Int64ToStr(long long value);

// The first item that format reads behind pattern into out; else def copied into out (out
// emptied and null returned when def is null).
char* ScanAfter(const char* text, const char* pattern, char* out, const char* format, const char* def);
int IntAfter(const char* text, const char* pattern, int def);

// A copy from new[] (null for null).
char* StrDup(const char* s);
std::string StrReplaceAll(const std::string& s, const char* from, const char* to);
// The text of a buffer of n bytes: up to its first null, or all n; empty for a null buffer or n <= 0.
std::string TextOfBuffer(const char* buffer, int n);
// The text with blanks, tabs, CR and LF cut from both ends; empty for null.
std::string TrimmedText(const char* text);
void StrReplaceAllInPlace(std::string& s, const char* from, const char* to);

// Digits first: atoi. Otherwise from the first digit or '-': "0x" (any case) reads hex, else atoi.
// 0 for null or when there is no digit or '-'.
int StrToInt(const char* s);
float StrToFloat(const char* s);
// -1 for a null dest or n < 1; a null src zero-fills n bytes and gives 0; else copies at most
// n - 1 characters, always ends with a NUL, and returns the length of src.
int StrCopy(char* dest, const char* src, int n);
const char* StrStr(const char* s, const char* w);
const char* StrChr(const char* s, int c);

}  // namespace OS
