/*
 * Splits Annex B buffers into units and adds or removes their emulation prevention bytes.
 * StartCodeLength recognises a start code at the front of a buffer and NaluLength finds where the
 * unit ends; FindNalu alternates the two to step from unit to unit until the wanted type appears.
 * The escaping functions leave the leading start code alone, since it holds the very pattern they
 * look for, except RemoveEmulationPreventionInPlace, which treats its buffer as plain bytes.
 */
#include "media/Nalu.h"

#include <cstring>

namespace FILE_LIB {

int StartCodeLength(const unsigned char* b, int length)
{
    if (!b)
        return 0;
    if (length >= 3 && b[0] == 0 && b[1] == 0 && b[2] == 1)
        return 3;
    if (length >= 4 && b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] == 1)
        return 4;
    return 0;
}

int NaluLength(const unsigned char* b, int length)
{
    // A start code at offset k means b[k] = b[k+1] = 0 and a 01 at k+2 (or 00 01 at k+2, k+3):
    // look for the 01 bytes with memchr and test the bytes before each one.
    int from = 5;
    // Starting at 5 skips the unit's own start code, whose 01 is at 2 or 3, and keeps each length
    // found at 3 or more, so that FindNalu always moves on.
    while (from < length) {
        const auto* one =
            static_cast<const unsigned char*>(std::memchr(b + from, 1, static_cast<size_t>(length - from)));
        if (!one)
            break;
        const int p = static_cast<int>(one - b);
        if (b[p - 1] == 0 && b[p - 2] == 0) {
            // A third zero belongs to the next start code, not to this unit: in 00 00 01 67 AA 00
            // 00 00 01 the 01 is at 8 and the length is 5.
            if (p - 3 >= 3 && b[p - 3] == 0)
                return p - 3;
            return p - 2;
        }
        // A 01 at p + 1 or p + 2 would need the 01 at p to be a zero.
        from = p + 3;
    }
    return length;
}

const unsigned char* FindFirstNalu(const unsigned char* buffer, int length, int* unitLength, int* startCodeLength)
{
    // The buffer must begin with a start code; no search is made for one further on. On failure
    // unitLength is left as it was.
    const int start = StartCodeLength(buffer, length);
    if (startCodeLength)
        *startCodeLength = start;
    if (start == 0)
        return nullptr;
    if (unitLength)
        *unitLength = length <= 3 ? length : NaluLength(buffer, length);
    return buffer;
}

namespace {

// Walks the units from the start; typeOf reads the nal_unit_type from the header's first byte.
template <typename TypeOf>
const unsigned char* FindNalu(const unsigned char* buffer, int length, int* unitLength, int* startCodeLength, int type,
                              TypeOf typeOf)
{
    int at = 0;
    while (buffer && length - at >= 3) {
        const unsigned char* unit = buffer + at;
        const int remaining = length - at;
        const int start = StartCodeLength(unit, remaining);
        // No unit here, or a start code with no NAL header after it.
        if (start == 0 || start >= remaining)
            break;
        const int n = NaluLength(unit, remaining);
        // Written for each unit passed, so a failed search has to zero both outputs at the end.
        if (unitLength)
            *unitLength = n;
        if (startCodeLength)
            *startCodeLength = start;
        if (typeOf(unit[start]) == type)
            return unit;
        // The length ends exactly at the next start code or at the end of the buffer, so the next
        // pass begins on a unit.
        at += n;
    }
    if (unitLength)
        *unitLength = 0;
    if (startCodeLength)
        *startCodeLength = 0;
    return nullptr;
}

}  // namespace

const unsigned char* FindH264Nalu(const unsigned char* buffer, int length, int* unitLength, int* startCodeLength,
                                  int type)
{
    // The type is the low 5 bits: 67 gives 7.
    return FindNalu(buffer, length, unitLength, startCodeLength, type, [](unsigned char h) { return h & 0x1F; });
}

const unsigned char* FindH265Nalu(const unsigned char* buffer, int length, int* unitLength, int* startCodeLength,
                                  int type)
{
    // The type is the 6 bits above the lowest: 42 gives 33.
    return FindNalu(buffer, length, unitLength, startCodeLength, type, [](unsigned char h) { return h >> 1 & 0x3F; });
}

bool NeedEmulationPrevention(const unsigned char* unit, int length)
{
    if (!unit || length <= 0)
        return false;
    for (int k = StartCodeLength(unit, length); k <= length - 3; ++k)
        if (unit[k] == 0 && unit[k + 1] == 0 && unit[k + 2] <= 3)
            return true;
    return false;
}

int GetEscapedSizeBound(const unsigned char* unit, int length)
{
    if (!unit || length <= 0)
        return 0;
    // Each insertion needs two zeros of its own before it, so separate pairs bound the number of
    // insertions. Five zeros make 2 pairs, and 2 bytes are indeed inserted; 00 00 05 counts a pair
    // but needs none.
    int pairs = 0;
    int i = StartCodeLength(unit, length);
    while (i < length - 1) {
        if (unit[i] == 0 && unit[i + 1] == 0) {
            ++pairs;
            i += 2;
        } else {
            ++i;
        }
    }
    return length + pairs;
}

int AddEmulationPrevention(const unsigned char* unit, int length, unsigned char* output, int capacity)
{
    if (!unit || !output || length <= 0)
        return 0;
    // Every call is checked: a capacity of 0 or less would otherwise let the output overrun.
    if (capacity < GetEscapedSizeBound(unit, length))
        return -2;
    // The output must not overlap the input, as the writing runs ahead of the reading after the
    // first insertion.
    const int start = StartCodeLength(unit, length);
    std::memcpy(output, unit, static_cast<size_t>(start));
    int out = start;
    int zeros = 0;
    for (int i = start; i < length; ++i) {
        const unsigned char b = unit[i];
        // The run restarts after an insertion and the byte itself then counts: 00 00 00 00 becomes
        // 00 00 03 00 00.
        if (zeros >= 2 && b <= 3) {
            output[out++] = 3;
            zeros = 0;
        }
        output[out++] = b;
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return out;
}

int RemoveEmulationPrevention(const unsigned char* unit, int length, unsigned char* output)
{
    if (!unit || !output || length <= 0)
        return 0;
    const int start = StartCodeLength(unit, length);
    std::memcpy(output, unit, static_cast<size_t>(start));
    int out = start;
    int i = start;
    while (i + 3 < length) {
        // 00 00 followed by 04 or above is ordinary unit content and is copied below.
        if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] <= 3) {
            // Escaped content cannot hold 00 00 followed by 00, 01 or 02, nor 00 00 03 followed by
            // a byte above 03. Either one shows that the unit was not escaped, so it is copied
            // whole over what was written so far.
            if (unit[i + 2] != 3 || unit[i + 3] > 3) {
                std::memmove(output, unit, static_cast<size_t>(length));
                return length;
            }
            output[out++] = 0;
            output[out++] = 0;
            // The byte after the 03 is not copied here but tested again, as it may begin another
            // escape: 00 00 03 00 00 03 01 becomes 00 00 00 00 01.
            i += 3;
            continue;
        }
        output[out++] = unit[i++];
    }
    // The last three bytes are copied unchanged, so a 03 at the very end stays.
    while (i < length)
        output[out++] = unit[i++];
    return out;
}

void RemoveEmulationPreventionInPlace(unsigned char* buffer, int* length)
{
    if (!buffer || !length || *length <= 0)
        return;
    int out = 0;
    int zeros = 0;
    for (int i = 0; i < *length; ++i) {
        const unsigned char b = buffer[i];
        // Drops each 03 after two zeros whatever follows it, one at the very end too, unlike
        // RemoveEmulationPrevention. Writing never gets ahead of reading, so one buffer is enough.
        if (zeros >= 2 && b == 3) {
            zeros = 0;
            continue;
        }
        buffer[out++] = b;
        zeros = b == 0 ? zeros + 1 : 0;
    }
    *length = out;
}

}  // namespace FILE_LIB
