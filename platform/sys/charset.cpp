/*
 * Converts text between character sets with iconv, growing the output when it fills up and putting
 * a question mark in place of input that cannot be converted.
 */
#include "platform/sys/charset.h"

#include <cerrno>
#include <cstring>
#include <iconv.h>

namespace sys {

// Returns false with out untouched when iconv cannot open the pair. Otherwise out holds just the
// converted bytes, without a terminator.
bool convert_charset(const char* from, const char* to, const char* text, std::size_t length, std::vector<char>& out)
{
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return false;
    out.assign(length * 4 + 8, '\0');
    char* in = const_cast<char*>(text);
    std::size_t in_left = length;
    char* dst = out.data();
    std::size_t out_left = out.size();
    while (in_left > 0) {
        if (iconv(cd, &in, &in_left, &dst, &out_left) != static_cast<std::size_t>(-1))
            break;
        if (errno == E2BIG) {
            const std::size_t used = static_cast<std::size_t>(dst - out.data());
            out.resize(out.size() * 2);
            // resize may move the buffer, so dst is rebuilt from its offset.
            dst = out.data() + used;
            out_left = out.size() - used;
            continue;
        }
        // An invalid or cut sequence: one byte becomes '?' in the target's own encoding.
        char question[4];
        char* qin = const_cast<char*>("?");
        std::size_t qin_left = 1, qout_left = sizeof question;
        char* qout = question;
        // A character may take several bytes in the target: in UTF-16LE the mark is 3F 00, so qlen
        // is 2.
        iconv_t qcd = iconv_open(to, "UTF-8");
        if (qcd != reinterpret_cast<iconv_t>(-1)) {
            iconv(qcd, &qin, &qin_left, &qout, &qout_left);
            iconv_close(qcd);
        }
        const std::size_t qlen = sizeof question - qout_left;
        if (out_left < qlen + 8) {
            const std::size_t used = static_cast<std::size_t>(dst - out.data());
            out.resize(out.size() * 2);
            dst = out.data() + used;
            out_left = out.size() - used;
        }
        std::memcpy(dst, question, qlen);
        dst += qlen;
        out_left -= qlen;
        // Skipping one byte guarantees progress: UTF-8 input 61 FF 62 comes out as a?b.
        ++in;
        --in_left;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    out.resize(static_cast<std::size_t>(dst - out.data()));
    iconv_close(cd);
    return true;
}

}  // namespace sys
