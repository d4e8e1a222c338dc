// NAL units of H.264 and H.265 byte streams (start code 00 00 01 or 00 00 00 01): finding a unit
// and its length, and adding and removing emulation prevention bytes. Pure functions, any thread.
#pragma once

namespace FILE_LIB {

// The start-code length at the start of the buffer: 3, 4, or 0 when it does not start with one.
int StartCodeLength(const unsigned char* buffer, int length);
// The length of the unit at the start of the buffer (its start code included): up to the next
// start code found from offset 3 on, or the whole buffer.
int NaluLength(const unsigned char* buffer, int length);

// The buffer when it starts with a start code (unitLength and startCodeLength set), else null
// with startCodeLength 0 and unitLength untouched.
const unsigned char* FindFirstNalu(const unsigned char* buffer, int length, int* unitLength, int* startCodeLength);
// The first unit of the wanted nal_unit_type, walking unit by unit from the start; null with
// both outs 0 at the first place without a start code, or when fewer than 3 bytes (or no NAL
// header) remain.
const unsigned char* FindH264Nalu(const unsigned char* buffer, int length, int* unitLength, int* startCodeLength,
                                  int type);
const unsigned char* FindH265Nalu(const unsigned char* buffer, int length, int* unitLength, int* startCodeLength,
                                  int type);

// True when the unit (a leading start code is skipped) holds 00 00 followed by 00 to 03.
bool NeedEmulationPrevention(const unsigned char* unit, int length);
// An upper bound of the unit's length after AddEmulationPrevention.
int GetEscapedSizeBound(const unsigned char* unit, int length);
// Writes the unit with an 03 after every 00 00 that a byte 00 to 03 follows: the output length;
// -2 when the capacity is below GetEscapedSizeBound (nothing written); 0 for a null unit, a null
// output or length 0.
int AddEmulationPrevention(const unsigned char* unit, int length, unsigned char* output, int capacity);
// Writes the unit without its emulation prevention bytes (the output holds length bytes; it may
// be the unit itself only when the unit is known clean): the output length. An input that is no
// clean unit (00 00 followed by 00 to 02, or by 03 and a byte above 03) is copied unchanged.
// 0 for a null unit, a null output or length 0.
int RemoveEmulationPrevention(const unsigned char* unit, int length, unsigned char* output);
// Removes every 03 that follows two zero bytes (zeros counted afresh after each removal) and
// shortens *length; one pass over the buffer.
void RemoveEmulationPreventionInPlace(unsigned char* buffer, int* length);

}  // namespace FILE_LIB
