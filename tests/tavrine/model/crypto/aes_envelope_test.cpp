/*
 * Checks AES-256-CBC encryption and the envelope built on it: ciphertext, then its 16-byte IV,
 * then 80 filler bytes. The cipher tests compare known results and error codes, and the envelope
 * tests build on them by taking an envelope apart or assembling one by hand from aes_encrypt. A
 * failed envelope_decrypt shows only as empty data, and a failed envelope_data_size as -1. Nothing
 * but the padding tells a wrong key from the right one, so the failure cases use fixed IVs to give
 * the same outcome in each run.
 */
#include "model/crypto/aes_envelope.h"

#include <QByteArray>
#include <gtest/gtest.h>

namespace {

// NIST SP 800-38A, CBC-AES256, first block.
const QByteArray nist_key = QByteArray::fromHex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
const QByteArray nist_iv = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f");
const QByteArray nist_plain = QByteArray::fromHex("6bc1bee22e409f96e93d7e117393172a");

// Repeatable test data: byte i is i * 131 + 7 modulo 256, so it starts 7, 138, 13. As 131 is odd,
// no value repeats within 256 bytes, and a shifted or swapped block shows up.
QByteArray pattern(int size)
{
    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        data[i] = static_cast<char>((i * 131 + 7) & 0xFF);
    return data;
}

}  // namespace

TEST(aes_cipher, encrypts_the_nist_block_and_appends_a_full_padding_block)
{
    // The second block is the padding block 16 x 0x10 (checked against the openssl tool).
    const cipher_result r = aes_encrypt(nist_plain, nist_key, nist_iv);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.data.toHex(), "f58c4c04d6e5f1ba779eabfb5f7bfbd6485a5c81519cf378fa36d42b8547edc0");

    const cipher_result back = aes_decrypt(r.data, nist_key, nist_iv);
    EXPECT_EQ(back.code, 0);
    EXPECT_EQ(back.data, nist_plain);
}

TEST(aes_cipher, encrypts_empty_data_to_one_padding_block)
{
    // Padding is added even when there is nothing to pad, so empty data becomes one block of 16 x
    // 0x10 before encryption.
    const cipher_result r = aes_encrypt(QByteArray(), nist_key, nist_iv);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.data.toHex(), "7e9248e5d829ca7593f0c549db2f5b8c");
}

TEST(aes_cipher, decrypt_failures_give_empty_data_and_their_code)
{
    // 40 bytes are padded to 48, three cipher blocks, so cutting the result to 33 bytes below
    // leaves a partial block.
    const QByteArray cipher = aes_encrypt(pattern(40), nist_key, nist_iv).data;
    QByteArray wrong_key = nist_key;
    wrong_key[0] = static_cast<char>(wrong_key[0] ^ 1);
    QByteArray damaged = cipher;
    damaged[damaged.size() - 1] = static_cast<char>(damaged[damaged.size() - 1] ^ 0x5A);

    // Code 3 stands for a key or IV of the wrong length, code 5 for data that cannot be decrypted:
    // bad padding, a partial block or no data. The length cases use intact ciphertext, so that
    // nothing but the key or IV can cause the code.
    const struct {
        const char* what;
        QByteArray data;
        QByteArray key;
        QByteArray iv;
        int code;
    } cases[] = {
        {"wrong key", cipher, wrong_key, nist_iv, 5},
        {"damaged last block", damaged, nist_key, nist_iv, 5},
        {"length not a multiple of 16", cipher.left(33), nist_key, nist_iv, 5},
        {"no data at all", QByteArray(), nist_key, nist_iv, 5},
        {"31-byte key", cipher, nist_key.left(31), nist_iv, 3},
        {"33-byte key", cipher, nist_key + 'x', nist_iv, 3},
        {"empty key", cipher, QByteArray(), nist_iv, 3},
        {"15-byte iv", cipher, nist_key, nist_iv.left(15), 3},
    };
    for (const auto& c : cases) {
        const cipher_result r = aes_decrypt(c.data, c.key, c.iv);
        EXPECT_EQ(r.code, c.code) << c.what;
        EXPECT_TRUE(r.data.isEmpty()) << c.what;
    }
}

TEST(aes_cipher, refuses_to_encrypt_with_a_short_key_or_iv)
{
    // 16 bytes would be a valid AES-128 key, but here only 32 bytes are accepted.
    EXPECT_EQ(aes_encrypt(nist_plain, nist_key.left(16), nist_iv).code, 3);
    EXPECT_EQ(aes_encrypt(nist_plain, nist_key, QByteArray()).code, 3);
    EXPECT_TRUE(aes_encrypt(nist_plain, nist_key, QByteArray()).data.isEmpty());
}

TEST(envelope, has_the_documented_size_and_round_trips)
{
    // The envelope size is (data_size / 16 + 1) * 16 + 96, with integer division. 15 bytes give 16
    // + 96 = 112, while 16 bytes need a further padding block and give 32 + 96 = 128. The sizes on
    // both sides of a block boundary catch an error in that rounding.
    const struct {
        int data_size;
        int envelope_size;
    } cases[] = {
        {0, 112}, {1, 112}, {15, 112}, {16, 128}, {17, 128}, {31, 128}, {32, 144}, {1000, 1104}, {65536, 65648},
    };
    for (const auto& c : cases) {
        const QByteArray data = pattern(c.data_size);
        const QByteArray envelope = envelope_encrypt(data, nist_key);
        EXPECT_EQ(envelope.size(), c.envelope_size) << c.data_size;
        EXPECT_EQ(envelope.size() % 16, 0) << c.data_size;
        EXPECT_EQ(envelope_decrypt(envelope, nist_key), data) << c.data_size;
    }
}

TEST(envelope, holds_the_ciphertext_then_its_iv_then_filler)
{
    const QByteArray data = pattern(50);
    const QByteArray envelope = envelope_encrypt(data, nist_key);
    ASSERT_EQ(envelope.size(), 64 + 96);
    // 50 bytes are padded to 64, so the IV starts at offset 64. Encrypting again with the IV read
    // from there must reproduce the ciphertext, which proves both its place and its use.
    const QByteArray iv = envelope.mid(64, 16);
    EXPECT_EQ(envelope.left(64), aes_encrypt(data, nist_key, iv).data);
}

TEST(envelope, ignores_its_filler_bytes)
{
    const QByteArray data = pattern(20);
    QByteArray envelope = envelope_encrypt(data, nist_key);
    // 20 bytes give 32 of ciphertext and 16 of IV, so the filler is bytes 48 to 127 of 128.
    // Clearing one byte more would damage the IV.
    for (int i = envelope.size() - 80; i < envelope.size(); ++i)
        envelope[i] = 0;
    EXPECT_EQ(envelope_decrypt(envelope, nist_key), data);
}

TEST(envelope, of_the_same_data_and_key_differs_every_time)
{
    const QByteArray data = pattern(48);
    const QByteArray first = envelope_encrypt(data, nist_key);
    const QByteArray second = envelope_encrypt(data, nist_key);
    EXPECT_NE(first, second);
    // Counted from the end, the IV starts at 96 and the filler at 80, whatever the data size. Both
    // must be fresh for each envelope; a repeated IV would give equal ciphertext for equal data.
    EXPECT_NE(first.mid(first.size() - 96, 16), second.mid(second.size() - 96, 16));
    EXPECT_NE(first.right(80), second.right(80));
}

TEST(envelope, encrypt_fails_with_a_key_that_is_not_32_bytes)
{
    EXPECT_TRUE(envelope_encrypt(pattern(10), nist_key.left(16)).isEmpty());
    EXPECT_TRUE(envelope_encrypt(pattern(10), QByteArray()).isEmpty());
}

TEST(envelope, decrypt_of_malformed_input_is_empty)
{
    // Built with a fixed IV so that the wrong-key and damage cases fail the same way every run.
    const QByteArray good = aes_encrypt(pattern(40), nist_key, nist_iv).data + nist_iv + QByteArray(80, 'f');
    // The hand-built envelope must open first, or the empty results below would prove nothing.
    ASSERT_EQ(envelope_decrypt(good, nist_key), pattern(40));
    QByteArray wrong_key = nist_key;
    wrong_key[31] = static_cast<char>(wrong_key[31] ^ 0x80);
    QByteArray damaged = good;
    // The 97th byte from the end is the last ciphertext byte, index 47 of 144, just before the IV.
    // Changing it garbles the block that holds the padding.
    damaged[good.size() - 97] = static_cast<char>(damaged[good.size() - 97] ^ 0x33);

    // 111 bytes is one less than the smallest envelope; 113, 127, 143 and 145 bytes are no
    // multiple of 16. The 112 zero bytes have a valid size and must fail on their padding instead.
    const struct {
        const char* what;
        QByteArray envelope;
        QByteArray key;
    } cases[] = {
        {"empty", QByteArray(), nist_key},
        {"one byte", QByteArray(1, 'x'), nist_key},
        {"111 bytes", QByteArray(111, '\0'), nist_key},
        {"112 zero bytes", QByteArray(112, '\0'), nist_key},
        {"113 bytes", pattern(113), nist_key},
        {"127 bytes", pattern(127), nist_key},
        {"truncated by one byte", good.left(good.size() - 1), nist_key},
        {"one byte appended", good + 'x', nist_key},
        {"wrong key", good, wrong_key},
        {"damaged ciphertext", damaged, nist_key},
        {"short key", good, nist_key.left(8)},
        {"empty key", good, QByteArray()},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(envelope_decrypt(c.envelope, c.key).isEmpty()) << c.what;
}

TEST(envelope, decrypt_of_empty_data_envelope_is_empty)
{
    // Success and failure look the same here, as both give empty data. envelope_data_size does
    // tell them apart, with 0 against -1.
    EXPECT_TRUE(envelope_decrypt(envelope_encrypt(QByteArray(), nist_key), nist_key).isEmpty());
}

TEST(envelope, tells_the_size_of_its_data_from_its_last_bytes)
{
    for (int size : {0, 1, 15, 16, 17, 31, 32, 33, 47, 48, 49, 1000, 65536}) {
        const QByteArray envelope = envelope_encrypt(pattern(size), nist_key);
        // right() returns the whole envelope when it is shorter than the tail, so small envelopes
        // are passed complete. The padding length in the last cipher block gives the data size,
        // and CBC needs only the block before it, or the IV, to decrypt that block.
        const QByteArray tail = envelope.right(envelope_size_tail);
        EXPECT_EQ(envelope_data_size(tail, envelope.size(), nist_key), size) << size;
        // The bytes before the tail play no part.
        QByteArray front_spoilt = envelope;
        front_spoilt.replace(0, envelope.size() - tail.size(), QByteArray(envelope.size() - tail.size(), '\0'));
        EXPECT_EQ(envelope_data_size(front_spoilt.right(envelope_size_tail), envelope.size(), nist_key), size) << size;
    }
}

TEST(envelope, size_of_malformed_or_unopened_data_is_unknown)
{
    // Fixed IVs, so that the wrong key and the damage fail the same way every run.
    const QByteArray good = aes_encrypt(pattern(40), nist_key, nist_iv).data + nist_iv + QByteArray(80, 'f');
    ASSERT_EQ(envelope_data_size(good, good.size(), nist_key), 40);
    QByteArray wrong_key = nist_key;
    wrong_key[31] = static_cast<char>(wrong_key[31] ^ 0x80);
    QByteArray damaged = good;
    damaged[good.size() - 97] = static_cast<char>(damaged[good.size() - 97] ^ 0x33);
    // 400 bytes are padded to 416, which makes an envelope of 512 bytes, long enough for its tail
    // to be only a part of it.
    const QByteArray long_one = aes_encrypt(pattern(400), nist_key, nist_iv).data + nist_iv + QByteArray(80, 'f');
    ASSERT_EQ(envelope_data_size(long_one.right(envelope_size_tail), long_one.size(), nist_key), 400);

    // The last 112 bytes of the long envelope hold one cipher block, the IV and the filler, but
    // not the preceding cipher block that CBC needs. The stated size of 512 shows that such a
    // block exists, so the IV must not be used in its place.
    const struct {
        const char* what;
        QByteArray tail;
        qint64 size;
        QByteArray key;
    } cases[] = {
        {"111 bytes", QByteArray(111, '\0'), 111, nist_key},
        {"no multiple of 16", long_one.right(envelope_size_tail), long_one.size() - 1, nist_key},
        {"a tail one byte short", long_one.right(envelope_size_tail - 1), long_one.size(), nist_key},
        {"the tail of a one-block envelope given for a long one", long_one.right(112), long_one.size(), nist_key},
        {"wrong key", good, good.size(), wrong_key},
        {"damaged last block", damaged, damaged.size(), nist_key},
        {"short key", good, good.size(), nist_key.left(8)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(envelope_data_size(c.tail, c.size, c.key), -1) << c.what;
}
