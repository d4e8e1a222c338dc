/*
 * Checks the payload cipher and the AES and RSA functions beside it, from block padding up to
 * whole packets. Packet() builds a message in clear, Encrypt() rewrites it in place as Base64 text
 * with a closing NUL, and Decrypt() puts the plain body into a separate XData, still padded with
 * zeros; UnpaddedLength() and DecipheredTextLength() then say how much of such a body to keep. The
 * list of ids in the config decides which messages skip both directions. The later tests take the
 * AES and RSA calls alone, with a known answer, sizes at their limits and the result code of each
 * refusal.
 */
#include "device/DataEncDec.h"

#include "../base/ConsoleLogCapture.h"
#include "RsaTestKey.h"
#include "base/Base64.h"
#include "device/NetIPHead.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using namespace ULVR_LIB;

// Sixteen characters, the length of an AES-128 key. A fixed key makes results repeatable; passing
// nullptr instead has NewDataEncDec draw one.
const char kKey[] = "0123456789abcdef";

// A packet of the given id and body.
XData* Packet(int msgId, const std::string& body)
{
    // The body length is taken from the string's size, so a NUL counts only where the caller
    // appended one. The packet is returned with a reference that the caller gives back with
    // Release().
    SNetIPHead head;
    head.msgId = static_cast<std::uint16_t>(msgId);
    head.bodyLength = static_cast<std::uint32_t>(body.size());
    std::string bytes(reinterpret_cast<const char*>(&head), sizeof head);
    bytes += body;
    auto* packet = new XData(bytes.data(), static_cast<int>(bytes.size()), 1);
    packet->AddRef();
    return packet;
}

// Copies by size and not up to a NUL, so the binary head and bytes behind a NUL are compared too.
// Being a copy, it still holds the old bytes after Encrypt() has changed the packet.
std::string Bytes(const XData* data)
{
    return std::string(data->Data(), static_cast<std::size_t>(data->Size()));
}

// Owns one cipher of type 1, the AES one, and releases it at the end of the scope, also when an
// ASSERT leaves the test early. A null key asks for a drawn session key.
struct Cipher {
    explicit Cipher(const char* config, const char* key = kKey) : p(NewDataEncDec(1, config, 0, key)) { }
    ~Cipher() { p->Release(); }
    CDataEncDec* p;
};

TEST(PayloadCipher, body_lengths_after_encryption)
{
    Cipher cipher("");
    // Padding is 1 to 16 zero bytes, so a body of whole blocks still grows by a block. 15 bytes
    // become 16, which is 24 Base64 characters and a NUL: 25. 16 bytes become 32, then 44
    // characters and a NUL: 45.
    for (const auto& [plain, expected] : {std::pair{1, 25}, {15, 25}, {16, 45}, {31, 45}, {32, 65}}) {
        XData* packet = Packet(1042, std::string(static_cast<std::size_t>(plain), 'j'));
        ASSERT_EQ(cipher.p->Encrypt(packet), 0);
        const SNetIPHead head = ReadNetIPHead(packet->Data());
        EXPECT_EQ(head.bodyLength, static_cast<std::uint32_t>(expected)) << plain;
        EXPECT_EQ(packet->Size(), kNetIPHeadLen + expected) << plain;
        // The NUL behind the Base64 text is part of the body and is counted in bodyLength.
        EXPECT_EQ(packet->Data()[packet->Size() - 1], '\0');
        EXPECT_EQ(head.msgId, 1042);
        packet->Release();
    }
}

// What a device may send once deciphered, a liar's bodies included: the padding goes, and zero bytes
// of its own at the end only as far as 16 zero bytes in all could be padding, but for the one NUL
// that ends a text.
TEST(PayloadCipher, the_padding_comes_off_a_deciphered_body_and_no_more)
{
    struct Case {
        const char* name;
        // A std::string and not a C string, because the zero bytes inside and at the end are what
        // is measured.
        std::string body;
        int length;
    } cases[] = {
        {"text, NUL and 11 bytes of padding", std::string("{\"Ret\":1}") + std::string(12, '\0'), 10},
        {"text, NUL and 16 bytes of padding", std::string(15, 'a') + std::string(17, '\0'), 16},
        {"text without its NUL and 16 bytes of padding", std::string(16, 'b') + std::string(16, '\0'), 17},
        {"zero bytes of the sender's own beyond what padding can be", "bb" + std::string(30, '\0'), 16},
        {"no padding: the sender's last byte is no zero", std::string(16, 'c'), 16},
        {"no padding behind a text: its NUL alone", std::string(15, 'c') + '\0', 16},
        {"an empty text", std::string(16, '\0'), 1},
        {"a NUL and other bytes keep the other bytes", '\0' + std::string("xy") + std::string(13, '\0'), 4},
        {"nothing", "", 0},
    };
    // The expected lengths are the larger of size - 16 and the end of the last non-zero byte plus
    // one for a NUL, but no more than the size. For "bb" and 30 zeros that is max(16, 3) = 16; for
    // 16 letters and 16 zeros max(16, 17) = 17.
    for (const Case& c : cases)
        EXPECT_EQ(UnpaddedLength(c.body.data(), static_cast<int>(c.body.size())), c.length) << c.name;
}

// A text answer deciphered: it ends at its NUL, and only the padding behind that goes; a body with
// other bytes than zeros behind its first NUL is no text and keeps every byte.
TEST(PayloadCipher, a_deciphered_text_loses_the_padding_behind_its_nul_and_no_other_body_loses_a_byte)
{
    struct Case {
        const char* name;
        std::string body;
        int length;
    } cases[] = {
        {"a text, its NUL and 6 bytes of padding", std::string("{\"Ret\":100}") + std::string(7, '\0'), 12},
        {"a text sent without its NUL: the padding's first zero", std::string(9, 't') + std::string(7, '\0'), 10},
        {"a text of a block and its NUL, 15 bytes of padding", std::string(31, 't') + std::string(17, '\0'), 32},
        {"a NUL in the middle and letters after it", "ab" + std::string(1, '\0') + "cd" + std::string(11, '\0'), 16},
        {"zero bytes inside and at the end", std::string("\x01\x02\0\x04\x05\xa0", 6) + std::string(10, '\0'), 16},
        {"more zero bytes than padding behind the text", "ab" + std::string(30, '\0'), 16},
        {"an empty text", std::string(16, '\0'), 1},
        {"no NUL at all", std::string(16, 'x'), 16},
        {"nothing", "", 0},
    };
    // The difference from UnpaddedLength() shows in "ab", NUL, "cd" and 11 zeros: the bytes behind
    // the first NUL are not all zeros, so all 16 stay, where the other rule would leave 6.
    for (const Case& c : cases)
        EXPECT_EQ(DecipheredTextLength(c.body.data(), static_cast<int>(c.body.size())), c.length) << c.name;
}

TEST(PayloadCipher, encrypted_body_decrypts_to_the_body_and_zero_padding)
{
    Cipher cipher("");
    // 25 characters and the NUL make 26 bytes, so 6 zero bytes of padding fill the second block
    // and Decrypt() returns 32.
    const std::string body = std::string("{ \"Name\" : \"SystemInfo\" }") + '\0';
    XData* packet = Packet(1020, body);
    ASSERT_EQ(cipher.p->Encrypt(packet), 0);
    XData out;
    // The last argument leaves room for a head at the front of the output: the plain text starts
    // at kNetIPHeadLen, while the returned count covers the body alone.
    const int n = cipher.p->Decrypt(packet->Data(), packet->Size(), &out, kNetIPHeadLen);
    ASSERT_EQ(n, 32);
    EXPECT_EQ(out.Size(), kNetIPHeadLen + 32);
    EXPECT_EQ(std::string(out.Data() + kNetIPHeadLen, body.size()), body);
    EXPECT_EQ(std::string(out.Data() + kNetIPHeadLen + body.size(), 32 - body.size()),
              std::string(32 - body.size(), '\0'));
    packet->Release();
}

TEST(PayloadCipher, clear_ids_and_empty_bodies_stay_as_they_are)
{
    Cipher cipher("{ \"NotEncryptMsgID\" : [ 1006, -1, 1412 ] }");
    // The two ids stand on either side of the -1, so that entry may neither spoil the list nor end
    // it.
    for (const int id : {1006, 1412}) {
        XData* packet = Packet(id, "keep me");
        const std::string before = Bytes(packet);
        // Encrypt() returns 0 whether it changed the body or left it in clear, so only comparing
        // the bytes tells the two apart.
        EXPECT_EQ(cipher.p->Encrypt(packet), 0);
        EXPECT_EQ(Bytes(packet), before) << id;
        XData out;
        // 0 means that nothing was deciphered and the received body is to be used as it is.
        EXPECT_EQ(cipher.p->Decrypt(packet->Data(), packet->Size(), &out, kNetIPHeadLen), 0) << id;
        packet->Release();
    }
    XData* encrypted = Packet(1020, "change me");
    const std::string before = Bytes(encrypted);
    EXPECT_EQ(cipher.p->Encrypt(encrypted), 0);
    EXPECT_NE(Bytes(encrypted), before) << "-1 does not put every id in clear";
    encrypted->Release();

    // Without a body there is nothing to pad: the packet stays a bare head and does not become the
    // 25 bytes that a single byte would.
    XData* empty = Packet(1020, "");
    EXPECT_EQ(cipher.p->Encrypt(empty), 0);
    EXPECT_EQ(empty->Size(), kNetIPHeadLen);
    XData out;
    EXPECT_EQ(cipher.p->Decrypt(empty->Data(), empty->Size(), &out, kNetIPHeadLen), 0);
    empty->Release();
}

// Before, each id was looked up from the list's head: the device's offer, read before anyone
// logged in, could hold a library worker for hours.
TEST(PayloadCipher, a_long_list_of_clear_ids_is_read_in_one_pass)
{
    // A million entries that repeat the ids 3000 to 3049, about 5 MB of text. No time is measured
    // here; a lookup that starts from the head for each entry would show as a test that hardly
    // ends.
    std::string config = "{ \"NotEncryptMsgID\" : [";
    for (int id = 0; id < 1000000; ++id)
        config += std::to_string(3000 + id % 50) + ",";
    config += "1412] }";
    Cipher cipher(config.c_str());
    // 3000 and 3049 are the ends of the repeated range; 1412 is the very last entry and is found
    // only if the list was read to its end.
    for (const int id : {3000, 3049, 1412}) {
        XData* packet = Packet(id, "keep me");
        const std::string before = Bytes(packet);
        EXPECT_EQ(cipher.p->Encrypt(packet), 0);
        EXPECT_EQ(Bytes(packet), before) << id;
        packet->Release();
    }
}

TEST(PayloadCipher, unusable_config_encrypts_every_body)
{
    // Id 1006 appears in two of these configs, once as a bare number and once under another key.
    // Neither may count as a list, so a config that can't be used leads to encryption and not to
    // clear text.
    for (const char* config : {"", "not json", "{ \"NotEncryptMsgID\" : 1006 }", "{ \"Other\" : [1006] }"}) {
        Cipher cipher(config);
        XData* packet = Packet(1006, "body");
        const std::string before = Bytes(packet);
        EXPECT_EQ(cipher.p->Encrypt(packet), 0);
        EXPECT_NE(Bytes(packet), before) << config;
        packet->Release();
    }
}

TEST(PayloadCipher, body_that_is_not_whole_blocks_decrypts_padded)
{
    Cipher cipher("");
    // 20 bytes of Base64 text decode to 15 bytes: decrypted as one zero-padded block.
    const std::string body = std::string(20, 'A') + '\0';
    XData* packet = Packet(1043, body);
    XData out;
    EXPECT_EQ(cipher.p->Decrypt(packet->Data(), packet->Size(), &out, kNetIPHeadLen), 16);
    packet->Release();
    // The same output object is used again here, so the check rests on the returned 0 and not on
    // what the object holds.
    XData* garbage = Packet(1043, std::string("{ not base64 }") + '\0');
    EXPECT_EQ(cipher.p->Decrypt(garbage->Data(), garbage->Size(), &out, kNetIPHeadLen), 0)
        << "nothing decodes: the body stays as received";
    garbage->Release();
}

TEST(PayloadCipher, decryption_never_reads_past_the_unit)
{
    Cipher cipher("");
    // A body of Base64 characters without a NUL, the unit's last byte at the end of its block.
    SNetIPHead head;
    head.msgId = 1043;
    // 40 characters decode to 30 bytes, which are filled up to two blocks: 32.
    head.bodyLength = 40;
    std::string unit(reinterpret_cast<const char*>(&head), sizeof head);
    unit += std::string(40, 'Q');
    // A heap block of exactly the unit's size, so that a memory checker sees a read one byte too
    // far. A std::string keeps a NUL behind its data, which would end such a read unnoticed.
    auto* exact = new char[unit.size()];
    std::memcpy(exact, unit.data(), unit.size());
    XData out;
    EXPECT_EQ(cipher.p->Decrypt(exact, static_cast<int>(unit.size()), &out, kNetIPHeadLen), 32);
    delete[] exact;
}

TEST(PayloadCipher, session_keys_are_drawn_from_the_system_random_source)
{
    // Keys drawn from a generator seeded with the time repeat within the same second.
    CDataEncDec* a = NewDataEncDec(1, "", 0, nullptr);
    CDataEncDec* b = NewDataEncDec(1, "", 0, nullptr);
    const std::string keyA = static_cast<CDataEncDecAES*>(a)->GetKey();
    const std::string keyB = static_cast<CDataEncDecAES*>(b)->GetKey();
    // With 62 possible characters in each of 16 places, two properly drawn keys don't meet by
    // chance.
    EXPECT_NE(keyA, keyB);
    for (const std::string& key : {keyA, keyB}) {
        ASSERT_EQ(key.size(), 16u);
        for (char c : key)
            EXPECT_TRUE((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) << key;
    }
    a->Release();
    b->Release();
}

TEST(PayloadCipher, share_message_makes_the_same_cipher)
{
    Cipher original("{ \"NotEncryptMsgID\" : [ 1006 ] }", nullptr);
    XMSG* msg = original.p->MakeShareMsg();
    ASSERT_NE(msg, nullptr);
    EXPECT_EQ(msg->id, kMsgShareEncDec);
    EXPECT_EQ(msg->param1, 1);
    EXPECT_STREQ(msg->GetStr(), "{ \"NotEncryptMsgID\" : [ 1006 ] }");
    EXPECT_STREQ(msg->pData, static_cast<CDataEncDecAES*>(original.p)->GetKey());
    // Config and key are read from the message itself, so it is released only after the second
    // cipher has been made.
    Cipher copy(msg->GetStr(), msg->pData);
    msg->Release();

    XData* a = Packet(1020, "same key");
    XData* b = Packet(1020, "same key");
    original.p->Encrypt(a);
    copy.p->Encrypt(b);
    // Equal bytes can be expected because the cipher adds nothing random: the same key and body
    // give the same text.
    EXPECT_EQ(Bytes(a), Bytes(b));
    // The list of clear ids has to travel with the key, or the two sides would disagree on which
    // bodies are encrypted.
    XData* clear = Packet(1006, "clear");
    const std::string before = Bytes(clear);
    copy.p->Encrypt(clear);
    EXPECT_EQ(Bytes(clear), before);
    a->Release();
    b->Release();
    clear->Release();

    // Type 0 has no key to pass on and answers with a null message, which a caller has to check
    // for.
    CDataEncDec* plain = NewDataEncDec(0, "", 0, nullptr);
    EXPECT_EQ(plain->MakeShareMsg(), nullptr);
    plain->Release();
}

TEST(Aes, first_block_is_the_standard_known_answer)
{
    // With a zero IV the first CBC block is the cipher of the block itself (FIPS-197 key, SP 800-38A).
    const unsigned char key[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                                   0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};
    const unsigned char plain[16] = {0x6b, 0xc1, 0xbe, 0xe2, 0x2e, 0x40, 0x9f, 0x96,
                                     0xe9, 0x3d, 0x7e, 0x11, 0x73, 0x93, 0x17, 0x2a};
    const unsigned char cipher[16] = {0x3a, 0xd7, 0x7b, 0xb4, 0x0d, 0x7a, 0x36, 0x60,
                                      0xa8, 0x9e, 0xca, 0xf3, 0x24, 0x66, 0xef, 0x97};
    XData out;
    // Success is 1 for encryption but 0 for decryption, so the two results can't be tested alike.
    ASSERT_EQ(AesCbcEncrypt(reinterpret_cast<const char*>(plain), 16, reinterpret_cast<const char*>(key), &out), 1);
    ASSERT_EQ(out.Size(), 16);
    EXPECT_EQ(std::memcmp(out.Data(), cipher, 16), 0);
    char back[16];
    ASSERT_EQ(AesCbcDecrypt(out.Data(), 16, reinterpret_cast<const char*>(key), back), 0);
    EXPECT_EQ(std::memcmp(back, plain, 16), 0);
}

TEST(Aes, output_sizes_and_argument_errors)
{
    const std::string plain(33, 'x');
    XData out;
    EXPECT_EQ(AesCbcEncrypt(plain.data(), 32, kKey, &out), 1);
    EXPECT_EQ(out.Size(), 32);
    // AesCbcEncrypt() fills up only a broken block: 33 bytes become 48, while 32 stay 32. The
    // further block behind whole ones comes from AesEncryptToBase64().
    EXPECT_EQ(AesCbcEncrypt(plain.data(), 33, kKey, &out), 1);
    EXPECT_EQ(out.Size(), 48);
    EXPECT_EQ(AesCbcEncrypt(nullptr, 3, kKey, &out), ENC_ERR_ARGUMENT);
    EXPECT_EQ(AesCbcEncrypt(plain.data(), 0, kKey, &out), ENC_ERR_ARGUMENT);
    EXPECT_EQ(AesCbcEncrypt(plain.data(), 3, nullptr, &out), ENC_ERR_ARGUMENT);
    EXPECT_EQ(AesCbcEncrypt(plain.data(), 3, kKey, nullptr), ENC_ERR_ARGUMENT);
    char buffer[48];
    EXPECT_EQ(AesCbcDecrypt(plain.data(), 0, kKey, buffer), ENC_ERR_ARGUMENT);
    EXPECT_EQ(AesCbcDecrypt(nullptr, 16, kKey, buffer), ENC_ERR_ARGUMENT);

    OS::SZString text("unchanged");
    // A refused call must leave the caller's text alone, hence the value set beforehand.
    EXPECT_EQ(AesEncryptToBase64(plain.data(), 0, kKey, text), ENC_ERR_ARGUMENT);
    EXPECT_STREQ(text.c_str(), "unchanged");
    EXPECT_EQ(AesEncryptToBase64(plain.data(), 16, kKey, text), 1);
    EXPECT_EQ(text.length(), 44u) << "a whole block of zero padding follows 16 bytes";
    XData decrypted;
    // The length is only an upper limit: the text ends at its NUL after 44 characters, far short
    // of 1000. The 32 bytes returned include the block of padding.
    EXPECT_EQ(AesDecryptFromBase64(text.c_str(), 1000, kKey, &decrypted, 0), 32);
    EXPECT_EQ(std::string(decrypted.Data(), 16), plain.substr(0, 16));
    EXPECT_EQ(AesDecryptFromBase64("!!!!", 4, kKey, &decrypted, 0), -1);
    EXPECT_EQ(AesDecryptFromBase64(text.c_str(), 0, kKey, &decrypted, 0), -1);
}

TEST(Rsa, encrypts_for_1024_and_2048_bit_keys)
{
    for (const unsigned bits : {1024u, 2048u}) {
        RsaTestKey& key = RsaTestKey::OfBits(bits);
        char out[1100];
        ASSERT_EQ(RsaPublicEncryptHex("SessionKey123456", key.PublicText().c_str(), out, sizeof out), 0) << bits;
        const std::string hex = out;
        // The text has a fixed width, 256 characters for 1024 bits and 512 for 2048, so leading
        // zeros are kept; both fit in the buffer with their NUL.
        EXPECT_EQ(hex.size(), bits / 4) << "two characters per byte of the key";
        EXPECT_EQ(hex.find_first_not_of("0123456789ABCDEF"), std::string::npos);
        // The encryption padding is random, so the text can't be compared with a fixed one; only
        // deciphering it proves it right.
        EXPECT_EQ(key.DecryptHex(hex), "SessionKey123456");
    }
}

TEST(Rsa, failures_leave_an_empty_text)
{
    RsaTestKey& key = RsaTestKey::OfBits(1024);
    struct Case {
        const char* name;
        std::string plain;
        // Modulus and exponent in hexadecimal with a comma between: "10001" is 65537 and "10003"
        // is 65539. 1025 digits of F make 4100 bits, just over the limit, and 1024 digits make
        // exactly 4096, so there the exponent is what gets refused.
        std::string publicKey;
        // The size told to the function, never more than the real 300. For a 1024-bit key 256 is
        // one too few: 256 digits need a NUL behind them.
        int size;
        int result;
    };
    const Case cases[] = {
        {"text longer than the key allows", std::string(118, 'u'), key.PublicText(), 300, ENC_ERR_CRYPT},
        {"key without a comma", "p", "C0FFEE", 300, ENC_ERR_ARGUMENT},
        {"key that is no number", "p", "xyz,10001", 300, ENC_ERR_ARGUMENT},
        {"even modulus", "p", "C0FFEE00,10001", 300, ENC_ERR_ARGUMENT},
        {"output too small", "p", key.PublicText(), 256, ENC_ERR_ROOM},
        {"modulus above 4096 bits", "p", std::string(1025, 'F') + ",10001", 300, ENC_ERR_KEY_REFUSED},
        {"4096-bit modulus with a huge exponent", "p", std::string(1024, 'F') + "," + std::string(1000, 'F'), 300,
         ENC_ERR_KEY_REFUSED},
        {"exponent 65539", "p", std::string(256, 'F') + ",10003", 300, ENC_ERR_KEY_REFUSED},
        {"even exponent", "p", std::string(256, 'F') + ",10000", 300, ENC_ERR_KEY_REFUSED},
        {"exponent 1", "p", std::string(256, 'F') + ",1", 300, ENC_ERR_KEY_REFUSED},
        {"negative exponent", "p", std::string(256, 'F') + ",-3", 300, ENC_ERR_KEY_REFUSED},
    };
    for (const Case& c : cases) {
        char out[300];
        // Filled with letters so that an empty text afterwards shows the function wrote the NUL
        // itself.
        std::memset(out, 'x', sizeof out);
        EXPECT_EQ(RsaPublicEncryptHex(c.plain.c_str(), c.publicKey.c_str(), out, c.size), c.result) << c.name;
        EXPECT_STREQ(out, "") << c.name;
    }
    char out[300];
    // 128 - 11 = 117, the counterpart of the 118 characters refused above.
    EXPECT_EQ(RsaPublicEncryptHex(std::string(117, 'u').c_str(), key.PublicText().c_str(), out, sizeof out), 0)
        << "key length - 11 bytes fit";
    // No private key belongs to this modulus, so only the result code is checked. The exponents
    // are 3, 17 and 65537.
    for (const char* exponent : {"3", "11", "10001"})
        EXPECT_EQ(RsaPublicEncryptHex("p", (std::string(256, 'F') + "," + exponent).c_str(), out, sizeof out), 0)
            << "small odd exponent " << exponent << " is taken";
}

}  // namespace

// Shows that Rsa15Encrypt() answers -1 whatever it is given, and that the log line alone tells a
// complete request from one with bad arguments. The output stays untouched in both cases.
TEST(Rsa, raw_pkcs1_encryption_is_not_offered_and_says_so_when_asked_fully)
{
    RsaTestKey& key = RsaTestKey::OfBits(1024);
    const char data[] = "SessionKey123456";
    const struct {
        const char* name;
        const char* data;
        int length;
        // Only says whether to pass a buffer, since each round of the loop has a new one of its
        // own.
        bool out;
        int outLength;
        bool logged;
    } cases[] = {
        {"every argument given", data, 16, true, 128, true},
        {"no data", nullptr, 16, true, 128, false},
        {"length 0", data, 0, true, 128, false},
        {"negative length", data, -1, true, 128, false},
        {"no output", data, 16, false, 128, false},
        {"output length 0", data, 16, true, 0, false},
    };
    for (const auto& c : cases) {
        char out[128];
        std::memset(out, 'x', sizeof out);
        // Opened for each case just before the call, so that a line printed for one case can't
        // count for the next.
        ConsoleLogCapture log;
        EXPECT_EQ(Rsa15Encrypt(c.data, c.length, key.PublicText().c_str(), c.out ? out : nullptr, c.outLength), -1)
            << c.name;
        const std::string printed = log.Text();
        // Compares both ways: the line must be there for the complete request and must be missing
        // for the others.
        EXPECT_EQ(printed.find("Not support Rsa1.5!!!!\r\n") != std::string::npos, c.logged) << c.name << printed;
        if (c.logged) {
            EXPECT_NE(printed.find("[SDK_LOG-"), std::string::npos) << printed;
        }
        EXPECT_EQ(out[0], 'x') << c.name << ": nothing written";
    }
}
