/*
 * Checks the keys derived from a piece of key material against fixed digests, and the splitting of
 * stored bytes into ciphertext and IV. Each derivation starts from a key_material, which keeps its
 * own copy of the bytes; the session key also depends on a number. The last test joins the two
 * halves: it encrypts a name under the pack key, interleaves the result with its IV, splits it
 * again and decrypts it.
 */
#include "model/crypto/aes_envelope.h"
#include "model/crypto/key_derivation.h"

#include <QByteArray>
#include <gtest/gtest.h>

namespace {

// Expected digests computed independently: sha256 over the hex text built by hand.
const struct {
    // Hex text, decoded to bytes before it becomes key material; the two rows use 8 and 32 bytes.
    const char* material;
    const char* key_a;
    const char* key_b;
    const char* key_c;
    const char* pack_key;
} derivation_cases[] = {
    {"0123456789abcdef", "bd40fff07c089100cc7e65ee68a59d4529f993c03eb964ddb0c5763b1b88cc78",
     "16a2ae56bde224e36aed15f92191012376b8b48072007522e58af33852d86327",
     "811b583eb61d67f02ab96e28e53d54b1e54860575e71f072f8d20648e175549d",
     "3344efa8ef43950b0b32a08204107be6d9aed6164d171c50757641afeda6cde1"},
    {"a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b7b8b9babbbcbdbebf",
     "3447877baa6107a07c0e278e445bbc0636855d5bea229d94fa92b22bc652fcfe",
     "968f6d3f26af92855fe58a5abcc7403f32b55e4e6ab8931df162c446ff20ddfd",
     "4ab859ca27727d75b3048b54a5636d868b89b74ce2a3e36dfa25526ce4c55d3b",
     "dca923a054f45e4d047f16eb3bce6f71a2b6b487de5234b11a1f3306894bd5ba"},
};

// The session text is the material in lower-case hex, a colon and the number in decimal. The
// largest 64-bit number is included because a signed or narrower conversion would print it
// differently.
const struct {
    const char* material;
    quint64 number;
    const char* text;
    const char* key;
} session_cases[] = {
    {"0123456789abcdef", 0, "0123456789abcdef:0", "260e3d622e7e7aa424a01b5893584955a88b30d4377364ff2ff366097cd0f9ce"},
    {"0123456789abcdef", 1964, "0123456789abcdef:1964",
     "1c95c97e18931b5ed1f71b562392cc1f587eb3a11c94164ad86a967618a7764b"},
    {"0123456789abcdef", 18446744073709551615ull, "0123456789abcdef:18446744073709551615",
     "8a046de95134bb8df6969116c21e136996aa31105d233ebf94c5379c5f6053ac"},
    {"a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b7b8b9babbbcbdbebf", 1964,
     "a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b7b8b9babbbcbdbebf:1964",
     "d194ed51b40d912b9e3783130658a39dd34adae9ec6f70306615a38fecbf2063"},
};

// Interleaves as pack producers do: two ciphertext bytes, then one IV byte.
QByteArray store_cipher_iv(const QByteArray& ciphertext, const QByteArray& iv)
{
    QByteArray stored;
    // Round i fills offsets 3i to 3i + 2: round 1 stores ciphertext bytes 2 and 3 and IV byte 1 at
    // offsets 3, 4 and 5. Sixteen rounds give 48 bytes, so the caller must pass at least 32 bytes
    // of ciphertext and 16 of IV.
    for (int i = 0; i < 16; ++i)
        stored.append(ciphertext[2 * i]).append(ciphertext[2 * i + 1]).append(iv[i]);
    return stored;
}

}  // namespace

TEST(key_derivation, each_rule_gives_the_known_sha256_key)
{
    for (const auto& c : derivation_cases) {
        const key_material km(QByteArray::fromHex(c.material));
        EXPECT_EQ(derive_key_a(km).toHex(), c.key_a) << c.material;
        EXPECT_EQ(derive_key_b(km).toHex(), c.key_b) << c.material;
        EXPECT_EQ(derive_key_c(km).toHex(), c.key_c) << c.material;
        EXPECT_EQ(derive_pack_key(km).toHex(), c.pack_key) << c.material;
    }
}

TEST(key_derivation, session_text_and_key_follow_the_material_and_number)
{
    for (const auto& c : session_cases) {
        const key_material km(QByteArray::fromHex(c.material));
        EXPECT_EQ(session_key_text(km, c.number), QString::fromLatin1(c.text)) << c.text;
        EXPECT_EQ(derive_session_key(km, c.number).toHex(), c.key) << c.text;
    }
}

TEST(key_derivation, material_is_a_copy_of_its_source)
{
    QByteArray source = QByteArray::fromHex("0123456789abcdef");
    const key_material km(source);
    // If km merely pointed at the source, it would now derive its key from eight zero bytes.
    source.fill('\0');
    EXPECT_EQ(derive_key_a(km).toHex(), derivation_cases[0].key_a);
}

TEST(key_derivation, empty_material_still_gives_a_32_byte_key)
{
    // The braces matter: with parentheses this line would declare a function instead of a
    // variable.
    const key_material km{QByteArray()};
    EXPECT_EQ(derive_key_a(km).size(), 32);
    EXPECT_EQ(derive_pack_key(km).size(), 32);
    EXPECT_EQ(session_key_text(km, 7), QStringLiteral(":7"));
}

TEST(split_cipher_iv, separates_the_interleaved_ciphertext_and_iv)
{
    QByteArray ciphertext, iv;
    // The ciphertext uses 0x40 to 0x5F and the IV 0xC0 to 0xCF. The ranges do not overlap and no
    // value repeats, so one misplaced byte is enough to fail.
    for (int i = 0; i < 32; ++i)
        ciphertext.append(static_cast<char>(0x40 + i));
    for (int i = 0; i < 16; ++i)
        iv.append(static_cast<char>(0xC0 + i));
    const cipher_iv split = split_cipher_iv(store_cipher_iv(ciphertext, iv));
    EXPECT_EQ(split.ciphertext, ciphertext);
    EXPECT_EQ(split.iv, iv);
}

TEST(split_cipher_iv, refuses_input_shorter_than_48_bytes)
{
    // 32 bytes would be enough for the ciphertext alone, and 47 is one short of the full 48;
    // neither may give a partial result.
    for (int size : {0, 1, 32, 47}) {
        const cipher_iv split = split_cipher_iv(QByteArray(size, 'z'));
        EXPECT_TRUE(split.ciphertext.isEmpty()) << size;
        EXPECT_TRUE(split.iv.isEmpty()) << size;
    }
}

TEST(split_cipher_iv, lets_a_stored_hardware_name_decrypt_under_the_pack_key)
{
    const key_material km(QByteArray::fromHex("1122334455667788"));
    const QByteArray key = derive_pack_key(km);
    const QByteArray iv = QByteArray::fromHex("0f0e0d0c0b0a09080706050403020100");
    const QByteArray name = "HI3516EV300_85H50AI";  // 19 bytes: two cipher blocks
    const QByteArray ciphertext = aes_encrypt(name, key, iv).data;
    // store_cipher_iv reads exactly 32 ciphertext bytes, so a shorter result must stop the test
    // here.
    ASSERT_EQ(ciphertext.size(), 32);

    const cipher_iv split = split_cipher_iv(store_cipher_iv(ciphertext, iv));
    EXPECT_EQ(aes_decrypt(split.ciphertext, key, split.iv).data, name);
    // A key from another rule must not open the name. Material, IV and name are fixed, so the
    // padding check gives the same answer in each run.
    EXPECT_TRUE(aes_decrypt(split.ciphertext, derive_key_b(km), split.iv).data.isEmpty());
}
