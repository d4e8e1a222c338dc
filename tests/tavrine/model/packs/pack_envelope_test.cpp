// Packs and the cache with the tool's own ciphers: AES envelopes for names and payloads and the
// interleaved AES block for hardware names, keyed from an installation identifier.
#include "model/crypto/aes_envelope.h"
#include "model/crypto/key_derivation.h"
#include "model/crypto/random_values.h"
#include "model/packs/pack_loader.h"
#include "model/packs/pack_v3.h"

#include "support/pack_writer.h"

#include <QCryptographicHash>
#include <QtEndian>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>

using namespace firmware_pack;

namespace {

const QByteArray installation_id = QByteArray::fromHex("8899aabbccddeeff");

firmware_pack::name_cipher version_encryptor(const QByteArray& id = installation_id)
{
    return [id](const QByteArray& plain) { return envelope_encrypt(plain, derive_key_b(key_material(id))); };
}

firmware_pack::name_cipher version_decryptor(const QByteArray& id = installation_id)
{
    return [id](const QByteArray& stored) { return envelope_decrypt(stored, derive_key_b(key_material(id))); };
}

firmware_pack::payload_cipher payload_encryptor()
{
    return [](const QByteArray& image, quint64 session) {
        return envelope_encrypt(image, derive_session_key(key_material(installation_id), session));
    };
}

firmware_pack::payload_cipher payload_decryptor(const QByteArray& id = installation_id)
{
    return [id](const QByteArray& stored, quint64 session) {
        return envelope_decrypt(stored, derive_session_key(key_material(id), session));
    };
}

firmware_pack::name_cipher hardware_decryptor()
{
    return [](const QByteArray& stored) {
        const cipher_iv parts = split_cipher_iv(stored);
        return aes_decrypt(parts.ciphertext, derive_pack_key(key_material(installation_id)), parts.iv).data;
    };
}

// What the pack producer stores for a hardware name: 32 bytes of ciphertext and the IV, interleaved.
QByteArray stored_hardware_name(const QString& name)
{
    return test_packs::tool_hardware_name(name, installation_id);
}

QString md5_hex(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

TEST(pack_envelope, cached_firmware_comes_back_with_its_md5_as_identifier)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("cache.tqpack");
    ASSERT_TRUE(create_cache(path, 3));
    QByteArray image(200000, Qt::Uninitialized);
    for (int i = 0; i < image.size(); ++i)
        image[i] = char(i * 7 + i / 251);
    const QString identifier = md5_hex(image);
    {
        pack_v3 cache;
        ASSERT_TRUE(cache.open(path, hardware_decryptor(), version_decryptor()));
        ASSERT_TRUE(cache.add_firmware(identifier, image, version_encryptor(), payload_encryptor(), random_number()));
    }
    pack_v3 cache;
    ASSERT_TRUE(cache.open(path, hardware_decryptor(), version_decryptor()));
    ASSERT_TRUE(cache.contains(identifier));
    const QByteArray back = cache.extract(identifier, payload_decryptor());
    EXPECT_EQ(md5_hex(back), identifier);
    EXPECT_EQ(back, image);
}

TEST(pack_envelope, cache_of_another_installation_does_not_open_or_decrypt)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("cache.tqpack");
    ASSERT_TRUE(create_cache(path, 3));
    {
        pack_v3 cache;
        ASSERT_TRUE(cache.open(path, hardware_decryptor(), version_decryptor()));
        ASSERT_TRUE(cache.add_firmware("v", "image", version_encryptor(), payload_encryptor(), 99));
    }
    const QByteArray other = QByteArray::fromHex("0000000000000001");
    pack_v3 cache;
    EXPECT_FALSE(cache.open(path, hardware_decryptor(), version_decryptor(other)));
    EXPECT_EQ(cache.error(), pack_v3::version_name_undecryptable);

    ASSERT_TRUE(cache.open(path, hardware_decryptor(), version_decryptor()));
    EXPECT_TRUE(cache.extract("v", payload_decryptor(other)).isEmpty());
}

// An installation identifier other than ours whose key opens `stored` with valid padding:
// one wrong key in about 256 does, and then yields garbage.
QByteArray identifier_whose_key_passes_the_padding(const std::function<QByteArray(const QByteArray&)>& decrypt)
{
    for (quint64 n = 1; n < 1000000; ++n) {
        QByteArray id(8, '\0');
        qToBigEndian(n, id.data());
        if (id != installation_id && !decrypt(id).isEmpty())
            return id;
    }
    return {};
}

TEST(pack_envelope, cache_under_a_foreign_key_that_passes_the_padding_check_is_still_not_ours)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("cache.tqpack");
    ASSERT_TRUE(create_cache(path, 3));
    const QByteArray stored_name = version_encryptor()("v");
    const QByteArray stored_payload = payload_encryptor()("image", 99);
    {
        pack_v3 cache;
        ASSERT_TRUE(cache.open(path, hardware_decryptor(), version_decryptor()));
        ASSERT_TRUE(cache.add_firmware(
            "v", "image", [&](const QByteArray&) { return stored_name; },
            [&](const QByteArray&, quint64) { return stored_payload; }, 99));
    }
    const QByteArray name_key_passes = identifier_whose_key_passes_the_padding(
        [&](const QByteArray& id) { return version_decryptor(id)(stored_name); });
    ASSERT_FALSE(name_key_passes.isEmpty());
    pack_v3 cache;
    EXPECT_FALSE(cache.open(path, hardware_decryptor(), version_decryptor(name_key_passes)));
    EXPECT_EQ(cache.error(), pack_v3::version_name_undecryptable);

    const QByteArray payload_key_passes = identifier_whose_key_passes_the_padding(
        [&](const QByteArray& id) { return payload_decryptor(id)(stored_payload, 99); });
    ASSERT_FALSE(payload_key_passes.isEmpty());
    ASSERT_TRUE(cache.open(path, hardware_decryptor(), version_decryptor()));
    EXPECT_TRUE(cache.extract("v", payload_decryptor(payload_key_passes)).isEmpty());
    EXPECT_EQ(cache.extract("v", payload_decryptor()), "image");
}

TEST(pack_envelope, pack_names_its_hardware_through_the_interleaved_cipher)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("pack.tqpack");
    test_packs::pack_writer writer(3, kind_pack);
    const QByteArray stored_name = version_encryptor()("fw-1");
    const QByteArray stored_payload = payload_encryptor()("image bytes", 5);
    writer.v3_hardware(stored_hardware_name("IPC-HX2000"), 0)
        .v3_firmware({{86, quint32(stored_name.size() / 16), 4, stored_name},
                      test_packs::session_field(5),
                      {80, quint32(stored_payload.size() / 16), 11, stored_payload},
                      test_packs::sdk_type_field("cindral")});
    ASSERT_TRUE(writer.save(path));

    const auto opened = load(path, hardware_decryptor(), version_decryptor());
    ASSERT_NE(opened, nullptr);
    ASSERT_EQ(opened->error(), 0);
    ASSERT_EQ(opened->hardware_list().size(), 1);
    EXPECT_EQ(opened->hardware_list()[0].name, "IPC-HX2000");
    EXPECT_EQ(opened->version_at(0), "fw-1");
    EXPECT_EQ(opened->sdk_type("fw-1"), "cindral");
    EXPECT_EQ(opened->extract("fw-1", payload_decryptor()), "image bytes");
}

}  // namespace
