// The descriptor of one frame of the device frame stream (NSXPTL::FRAME_INFO) and the audio
// format helpers the stream and the talk channel share. A descriptor belongs to one thread at a
// time; it is shared between threads only through its reference count.
#pragma once

#include "base/Referable.h"

#include <cstdint>

namespace NSXPTL {

// Frame types of a descriptor.
enum : int {
    FRAME_TYPE_NONE = 0,
    FRAME_TYPE_VIDEO = 1,
    FRAME_TYPE_AUDIO = 2,
    FRAME_TYPE_INFO = 3,
};
// Video subtypes.
enum : int {
    FRAME_SUBTYPE_KEY = 0,
    FRAME_SUBTYPE_OTHER = 1,
};

// The sample rate in Hz of a one-byte rate code; 8000 for an unknown code.
int AudioRateFromCode(int code);
// The rate code of a sample rate; 2 (8000 Hz) for a rate not in the table.
int AudioCodeFromRate(int rate);
// The date-time word (bits 0-5 second, 6-11 minute, 12-16 hour, 17-21 day, 22-25 month,
// 26-31 year - 2000) into its six fields, and back (fields outside their bit widths are cut).
void DateTimeFromWord(std::uint32_t word, int& year, int& month, int& day, int& hour, int& minute, int& second);
std::uint32_t DateTimeToWord(int year, int month, int day, int hour, int minute, int second);

class FRAME_INFO : public XBASIC::CXObject {
public:
    FRAME_INFO();
    // A fresh copy of the other's unit bytes and all its fields.
    explicit FRAME_INFO(const FRAME_INFO& other);
    // A copy of raw bytes: frame length = payload length = n. Without memory (or for n < 0) it
    // holds no bytes: Size() 0 and a null frame pointer.
    FRAME_INFO(const char* data, int n);
    ~FRAME_INFO() override;
    FRAME_INFO& operator=(const FRAME_INFO&) = delete;

    // A new descriptor (no reference taken) holding n zero bytes; null without memory.
    static FRAME_INFO* WithRoom(int n);

    // Every field but the bytes (the pointers are recomputed from this descriptor's own bytes).
    void CopyFields(const FRAME_INFO& other);
    // The other's bytes (copied) and fields.
    void CopyFrom(const FRAME_INFO& other);
    // Frees the bytes and resets every field (frame rate 25).
    void Clear();
    // Frees the bytes held and takes over n bytes from new[] with room for one more, where it
    // writes the NUL every frame buffer carries after its bytes; the frame pointer becomes their
    // start. The bytes belong to the descriptor, not to a shared buffer object: a frame costs two
    // allocations, not three.
    void Adopt(char* bytes, int n);
    // Time stamp = ms, date-time fields from ms / 1000 in local time.
    void SetTime(std::int64_t ms);
    // Writes the payload length into the unit header in place, where the unit's code keeps it:
    // 0, or -1 when there are no bytes or the frame is shorter than its header or does not start
    // 00 00 01.
    int SetPayloadLength();
    // The rate code of the sample rate (2 for one not in the table).
    int GetRateCode() const;
    // Points the payload pointer at frame pointer + frame length - payload length.
    void UpdatePayloadPointer();

    // The number of bytes held.
    int Size() const { return m_size; }

    unsigned char* frame = nullptr;
    unsigned char* payload = nullptr;
    std::int32_t frameLength = 0;
    std::int32_t payloadLength = 0;
    std::int32_t type = FRAME_TYPE_NONE;
    std::int32_t subtype = 0;
    std::int32_t codec = 0;
    std::int32_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    std::int64_t timeStamp = 0;
    std::int32_t frameRate = 25;
    std::int32_t width = 0, height = 0;
    std::int32_t channels = 0;
    std::int32_t bitsPerSample = 0;
    std::int32_t sampleRate = 0;
    std::int32_t videoFlags = 0;
    std::int32_t keyByte = 0;
    std::int64_t position = 0;

private:
    void ResetFields();

    char* m_bytes = nullptr;
    int m_size = 0;
};

// Fills channels 1, the sample rate of the rate code and the bits per sample of the codec
// (8 for codecs 7 and 30, 16 for every other).
void SetAudioFormat(FRAME_INFO& frame, int codec, int rateCode);

}  // namespace NSXPTL
