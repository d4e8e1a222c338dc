/*
 * Encrypts or decrypts a buffer block by block, with one 16-round schedule for a short key or two
 * for a longer one. Both public calls end in Run, which builds the round keys once and then sends
 * each 8-byte block through CryptBlock. There a block is spread into one byte per bit, so that
 * permutations become table lookups and key mixing a plain xor, and is packed again at the end.
 * Nothing is kept between calls, and no block depends on the one before it.
 */
#include "device/Des.h"

#include <cstring>

namespace ULVR_LIB {

namespace {

// The tables of the standard; each entry is a 1-based bit position.
const unsigned char kInitialPermutation[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                                               62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                                               57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                                               61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};
// The inverse of the initial permutation: entry 1 there takes bit 58, and entry 58 here takes bit
// 1. Decryption relies on this, as its first permutation must undo the last one of encryption.
const unsigned char kFinalPermutation[64] = {40, 8, 48, 16, 56, 24, 64, 32, 39, 7, 47, 15, 55, 23, 63, 31,
                                             38, 6, 46, 14, 54, 22, 62, 30, 37, 5, 45, 13, 53, 21, 61, 29,
                                             36, 4, 44, 12, 52, 20, 60, 28, 35, 3, 43, 11, 51, 19, 59, 27,
                                             34, 2, 42, 10, 50, 18, 58, 26, 33, 1, 41, 9,  49, 17, 57, 25};
// Eight groups of six, one per S-box. The outer two bits of a group are shared with its
// neighbours, so 32 bits become 48: the first group is 32, 1 to 5, the second 4 to 9.
const unsigned char kExpansion[48] = {32, 1,  2,  3,  4,  5,  4,  5,  6,  7,  8,  9,  8,  9,  10, 11,
                                      12, 13, 12, 13, 14, 15, 16, 17, 16, 17, 18, 19, 20, 21, 20, 21,
                                      22, 23, 24, 25, 24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1};
const unsigned char kPermutation[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                                        2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};
// Multiples of 8 do not occur here. With BytesToBits' order those positions are the top bit of
// each key byte, so that bit has no effect on the result.
const unsigned char kKeyChoice1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18, 10, 2,  59, 51, 43,
                                       35, 27, 19, 11, 3,  60, 52, 44, 36, 63, 55, 47, 39, 31, 23, 15, 7,  62, 54,
                                       46, 38, 30, 22, 14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};
// The first 24 entries pick from bits 1 to 28 and the others from 29 to 56, so each key half feeds
// its own four S-boxes.
const unsigned char kKeyChoice2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                                       26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                                       51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
// The counts add up to 28, the length of a half, so after the last round both halves are back
// where they started.
const unsigned char kRotations[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};
const unsigned char kSBoxes[8][4][16] = {{{14, 4, 13, 1, 2, 15, 11, 8, 3, 10, 6, 12, 5, 9, 0, 7},
                                          {0, 15, 7, 4, 14, 2, 13, 1, 10, 6, 12, 11, 9, 5, 3, 8},
                                          {4, 1, 14, 8, 13, 6, 2, 11, 15, 12, 9, 7, 3, 10, 5, 0},
                                          {15, 12, 8, 2, 4, 9, 1, 7, 5, 11, 3, 14, 10, 0, 6, 13}},
                                         {{15, 1, 8, 14, 6, 11, 3, 4, 9, 7, 2, 13, 12, 0, 5, 10},
                                          {3, 13, 4, 7, 15, 2, 8, 14, 12, 0, 1, 10, 6, 9, 11, 5},
                                          {0, 14, 7, 11, 10, 4, 13, 1, 5, 8, 12, 6, 9, 3, 2, 15},
                                          {13, 8, 10, 1, 3, 15, 4, 2, 11, 6, 7, 12, 0, 5, 14, 9}},
                                         {{10, 0, 9, 14, 6, 3, 15, 5, 1, 13, 12, 7, 11, 4, 2, 8},
                                          {13, 7, 0, 9, 3, 4, 6, 10, 2, 8, 5, 14, 12, 11, 15, 1},
                                          {13, 6, 4, 9, 8, 15, 3, 0, 11, 1, 2, 12, 5, 10, 14, 7},
                                          {1, 10, 13, 0, 6, 9, 8, 7, 4, 15, 14, 3, 11, 5, 2, 12}},
                                         {{7, 13, 14, 3, 0, 6, 9, 10, 1, 2, 8, 5, 11, 12, 4, 15},
                                          {13, 8, 11, 5, 6, 15, 0, 3, 4, 7, 2, 12, 1, 10, 14, 9},
                                          {10, 6, 9, 0, 12, 11, 7, 13, 15, 1, 3, 14, 5, 2, 8, 4},
                                          {3, 15, 0, 6, 10, 1, 13, 8, 9, 4, 5, 11, 12, 7, 2, 14}},
                                         {{2, 12, 4, 1, 7, 10, 11, 6, 8, 5, 3, 15, 13, 0, 14, 9},
                                          {14, 11, 2, 12, 4, 7, 13, 1, 5, 0, 15, 10, 3, 9, 8, 6},
                                          {4, 2, 1, 11, 10, 13, 7, 8, 15, 9, 12, 5, 6, 3, 0, 14},
                                          {11, 8, 12, 7, 1, 14, 2, 13, 6, 15, 0, 9, 10, 4, 5, 3}},
                                         {{12, 1, 10, 15, 9, 2, 6, 8, 0, 13, 3, 4, 14, 7, 5, 11},
                                          {10, 15, 4, 2, 7, 12, 9, 5, 6, 1, 13, 14, 0, 11, 3, 8},
                                          {9, 14, 15, 5, 2, 8, 12, 3, 7, 0, 4, 10, 1, 13, 11, 6},
                                          {4, 3, 2, 12, 9, 5, 15, 10, 11, 14, 1, 7, 6, 0, 8, 13}},
                                         {{4, 11, 2, 14, 15, 0, 8, 13, 3, 12, 9, 7, 5, 10, 6, 1},
                                          {13, 0, 11, 7, 4, 9, 1, 10, 14, 3, 5, 12, 2, 15, 8, 6},
                                          {1, 4, 11, 13, 12, 3, 7, 14, 10, 15, 6, 8, 0, 5, 9, 2},
                                          {6, 11, 13, 8, 1, 4, 10, 7, 9, 5, 0, 15, 14, 2, 3, 12}},
                                         {{13, 2, 8, 4, 6, 15, 11, 1, 10, 9, 3, 14, 5, 0, 12, 7},
                                          {1, 15, 13, 8, 10, 3, 7, 4, 12, 5, 6, 11, 0, 14, 9, 2},
                                          {7, 11, 4, 1, 9, 12, 14, 2, 0, 6, 10, 13, 15, 3, 5, 8},
                                          {2, 1, 14, 7, 4, 10, 8, 13, 15, 12, 9, 0, 3, 5, 6, 11}}};

// Bits are held one per byte.
using Bits = unsigned char;
using RoundKeys = Bits[16][48];

// Bit i comes from byte i / 8, lowest bit first: a first byte of 0x80 sets only out[7].
void BytesToBits(Bits* out, const unsigned char* in, int bits)
{
    for (int i = 0; i < bits; ++i)
        out[i] = static_cast<Bits>((in[i / 8] >> (i % 8)) & 1);
}

void BitsToBytes(unsigned char* out, const Bits* in, int bits)
{
    // The loop below only ors bits in, so the target has to start at zero. bits must be a multiple
    // of 8, or the last partial byte would not be cleared.
    std::memset(out, 0, static_cast<std::size_t>(bits / 8));
    for (int i = 0; i < bits; ++i)
        out[i / 8] = static_cast<unsigned char>(out[i / 8] | in[i] << (i % 8));
}

// Reads 64 entries from in whatever n is, so callers with fewer bits pass a zero-filled 64-entry
// buffer. The copy lets out and in be the same array, as CryptBlock needs.
void Permute(Bits* out, const Bits* in, const unsigned char* table, int n)
{
    Bits copy[64];
    std::memcpy(copy, in, 64);
    for (int i = 0; i < n; ++i)
        out[i] = copy[table[i] - 1];
}

// Works on exactly 28 entries. With a count of 2, entry 0 receives the old entry 2 and entry 27
// the old entry 1.
void RotateLeft(Bits* half, int count)
{
    Bits copy[28];
    std::memcpy(copy, half, 28);
    for (int i = 0; i < 28; ++i)
        half[i] = copy[(i + count) % 28];
}

void MakeRoundKeys(RoundKeys& keys, const unsigned char key[8])
{
    Bits bits[64];
    BytesToBits(bits, key, 64);
    Bits cd[56];
    Permute(cd, bits, kKeyChoice1, 56);
    for (int round = 0; round < 16; ++round) {
        // The halves stay rotated from round to round, so each round key builds on the shifts of
        // all rounds before it and the rounds must run in order.
        RotateLeft(cd, kRotations[round]);
        RotateLeft(cd + 28, kRotations[round]);
        // cd has 56 entries but Permute reads 64. The zero tail is never selected, as the table's
        // highest position is 56.
        Bits chosen[64] = {};
        std::memcpy(chosen, cd, 56);
        Permute(keys[round], chosen, kKeyChoice2, 48);
    }
}

// f(R, K) = P(S(E(R) xor K)).
void RoundFunction(Bits out[32], const Bits in[32], const Bits key[48])
{
    Bits half[64] = {};
    std::memcpy(half, in, 32);
    Bits expanded[48];
    Permute(expanded, half, kExpansion, 48);
    for (int i = 0; i < 48; ++i)
        expanded[i] ^= key[i];
    Bits substituted[64] = {};
    for (int box = 0; box < 8; ++box) {
        const Bits* b = expanded + 6 * box;
        // The outer bits of the six choose the row, the inner four the column. For 1,0,1,1,0,1 in
        // the first box, row is 3 and column 0 + 4 + 2 + 0 = 6, which gives the value 1.
        const int row = 2 * b[0] + b[5];
        const int column = 8 * b[1] + 4 * b[2] + 2 * b[3] + b[4];
        const int v = kSBoxes[box][row][column];
        // The lowest bit goes first, so the value 1 is stored as 1,0,0,0. Each box fills its own
        // four entries of the 32.
        for (int bit = 0; bit < 4; ++bit)
            substituted[4 * box + bit] = static_cast<Bits>((v >> bit) & 1);
    }
    Permute(out, substituted, kPermutation, 32);
}

// out and in may be the same block, since the input is spread into bits before anything is
// written.
void CryptBlock(unsigned char out[8], const unsigned char in[8], const RoundKeys& keys, bool decrypt)
{
    Bits block[64];
    BytesToBits(block, in, 64);
    Permute(block, block, kInitialPermutation, 64);
    Bits* left = block;
    Bits* right = block + 32;
    Bits f[32];
    for (int round = 0; round < 16; ++round) {
        if (!decrypt) {
            // The right half passes to the left unchanged, and the old left half, xored with f of
            // the right one, becomes the new right half. This is what makes a round reversible
            // without inverting f.
            RoundFunction(f, right, keys[round]);
            for (int i = 0; i < 32; ++i) {
                const Bits r = right[i];
                right[i] = left[i] ^ f[i];
                left[i] = r;
            }
        } else {
            // Undoes one encryption round. The left half still holds the right half that f was
            // given, so the same f value comes out and the xor cancels it. The round keys run from
            // the last to the first for the same reason.
            RoundFunction(f, left, keys[15 - round]);
            for (int i = 0; i < 32; ++i) {
                const Bits l = left[i];
                left[i] = right[i] ^ f[i];
                right[i] = l;
            }
        }
    }
    Permute(block, block, kFinalPermutation, 64);
    BitsToBytes(out, block, 64);
}

bool Run(char* out, const char* in, long length, const char* key, int keyLength, bool decrypt)
{
    if (!out || !in || !key || length <= 0)
        return false;
    // Bytes the key does not supply stay zero: a 12-byte key gives a second half of four key bytes
    // and four zeros. key must hold keyLength bytes or 16, whichever is less.
    unsigned char keyArea[16] = {};
    if (keyLength > 0)
        std::memcpy(keyArea, key, static_cast<std::size_t>(keyLength < 16 ? keyLength : 16));
    RoundKeys first;
    // Filled only for keys above 8 bytes, and read only in that case.
    RoundKeys second;
    MakeRoundKeys(first, keyArea);
    const bool triple = keyLength > 8;
    if (triple)
        MakeRoundKeys(second, keyArea + 8);
    // Rounds up: a length of 9 gives (9 + 7) / 8 = 2 blocks, so 16 bytes are read and 16 written.
    const long blocks = (length + 7) / 8;
    for (long i = 0; i < blocks; ++i) {
        // The block is worked on in a local copy, so out may be the same buffer as in.
        unsigned char block[8];
        std::memcpy(block, in + 8 * i, 8);
        if (triple) {
            // Encryption runs encrypt, decrypt, encrypt with the first, second and first key;
            // decryption runs the opposite of each. The order of keys reads the same both ways, so
            // one sequence serves both. With two equal key halves the first two steps cancel out
            // and single DES remains.
            CryptBlock(block, block, first, decrypt);
            CryptBlock(block, block, second, !decrypt);
            CryptBlock(block, block, first, decrypt);
        } else {
            CryptBlock(block, block, first, decrypt);
        }
        std::memcpy(out + 8 * i, block, 8);
    }
    return true;
}

}  // namespace

// When this returns false, out has not been touched.
bool DesEncrypt(char* out, const char* in, long length, const char* key, int keyLength)
{
    return Run(out, in, length, key, keyLength, false);
}

// Takes the key and keyLength used for encryption. The original length is not recorded in the
// data: 9 bytes encrypt to 16 and come back as 16, so the caller has to remember the 9.
bool DesDecrypt(char* out, const char* in, long length, const char* key, int keyLength)
{
    return Run(out, in, length, key, keyLength, true);
}

}  // namespace ULVR_LIB
