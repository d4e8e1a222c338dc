// Pieces of the device frame stream carried inside H.264 or H.265 video as SEI messages of
// payload type 5 marked with the system's own UUID: building such a unit, reading its records
// back, and the information frame and frame time they carry. Pure functions, any thread.
#pragma once

#include "base/XData.h"
#include "media/FrameInfo.h"

#include <cstdint>
#include <list>

namespace FILE_LIB {

// One record of a private SEI: a frame-stream unit whose 00 00 01 became its 24-bit length.
struct SeiRecord {
    std::int32_t type;  // the record's byte 3 (F9, FC, ...)
    const unsigned char* data;  // the record's first byte, inside the caller's XData
    std::int32_t length;  // the whole record
};

// The size of a private SEI unit of L data bytes.
int GetPrivateSeiSize(int dataLength, bool isH264);
// Writes a private SEI unit of L data bytes (copied when data is given) into output: the data's
// place in the output, or null when output is null, L <= 0 or capacity is too small.
unsigned char* BuildPrivateSei(const unsigned char* data, int dataLength, bool isH264, unsigned char* output,
                               int capacity);
// Reads a private SEI unit (4-byte start code) into records that point into bytes (its buffer is
// replaced): the number of records in the list; -1 for a missing or short unit; -2 for an
// envelope or record-length fault (records split before it stay in the list).
int ParsePrivateSei(const unsigned char* unit, int length, std::list<SeiRecord>& records, XData& bytes);
// The first information record of subtype 3 to 5 as an information frame (one reference for the
// caller), or null.
NSXPTL::FRAME_INFO* GetInfoFrameFromSei(const unsigned char* unit, int length);
// Milliseconds since 1970 of the first key-frame or date record (local time), or 0 (frameRate
// then untouched). frameRate gets the key frame's rate, 0 for a date record.
std::int64_t GetFrameTimeFromSei(const unsigned char* unit, int length, int* frameRate);
// An information frame (00 00 01 F9 + the record) of a record of 4 to 1024 bytes, one reference
// for the caller; null (logged) for any other length.
NSXPTL::FRAME_INFO* OnFrameInfoData(const unsigned char* record, int length);
// The first information record of the private SEI units at the start of a buffer (one reference
// for the caller), or null. status: -1 the first unit is no private SEI candidate, -2 a size
// fault, -3 no 80 after the payload, -4 another UUID, else the offset after the last private SEI
// examined; untouched when the buffer starts with a slice or parameter set.
NSXPTL::FRAME_INFO* FindInfoFrameInSei(const unsigned char* buffer, int length, int* status, bool isH264);

}  // namespace FILE_LIB
