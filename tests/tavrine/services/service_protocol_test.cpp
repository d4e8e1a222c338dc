/*
 * Checks how the service client turns requests into enciphered URLs and deciphers the answers,
 * without any network. Keys come from the installation: update answers use key B, confirmations
 * key A, and firmware files a session key that also depends on the nonce. Most tests build an
 * envelope with the same primitives a service would use and hand it to the decoder. The last two
 * go further: one searches the process's memory for keys left behind, the other compares
 * deciphering in pieces with deciphering the whole envelope.
 */
#include "services/client.h"
#include "services/envelope_stream.h"
#include "services/service_protocol.h"

#include "model/crypto/aes_envelope.h"
#include "model/crypto/key_derivation.h"

#include "residue_scanner.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QStringList>
#include <gtest/gtest.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace {

// Fixed values let the tests spell out expected texts. The nonce is 2^64 - 59, beyond the signed
// 64-bit range, so formatting it as a signed number would show up in the token.
client::installation test_installation()
{
    client::installation inst;
    inst.identity = QStringLiteral("00112233445566778899aabbccddeeff");
    inst.id = QByteArray::fromHex("0123456789abcdef");
    inst.nonce = 18446744073709551557ull;
    inst.key = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    return inst;
}

// Undoes one URL path element: hex text to envelope, envelope to plain data.
QByteArray open_hex(const QString& hex, const QByteArray& key)
{
    return envelope_decrypt(QByteArray::fromHex(hex.toLatin1()), key);
}

QByteArray hex_envelope(const QByteArray& data, const QByteArray& key)
{
    return envelope_encrypt(data, key).toHex();
}

// Update answers are enciphered under this key, which depends on the installation identifier
// alone.
QByteArray key_b(const QByteArray& id)
{
    const key_material material(id);
    return derive_key_b(material);
}

}  // namespace

// Length decides first: up to 15 bytes a body is itself the outcome, from 16 on it yields nothing
// and goes to a decoder. Among short bodies "E:" marks a server error, and what follows must be a
// whole unsigned 32-bit number, so "E:12" gives 12 while "E:12x" and "E:-3" give 0. Anything else
// short, the empty body included, is malformed.
TEST(error_answer, classifies_short_bodies_and_leaves_longer_ones_to_the_decoders)
{
    struct {
        QByteArray body;
        bool is_error;
        client::error_codes code;
        uint sub_code;
    } cases[] = {
        {"E:12", true, client::server_error, 12},
        {"E:9", true, client::server_error, 9},
        {"E:", true, client::server_error, 0},
        {"E:x", true, client::server_error, 0},
        {"E:12x", true, client::server_error, 0},
        {"E:-3", true, client::server_error, 0},
        {"E:99999999999", true, client::server_error, 0},  // beyond 32 bits
        {"OK", true, client::malformed_response, 0},
        {"", true, client::malformed_response, 0},
        {"e:12", true, client::malformed_response, 0},
        {"abcdefghijklmno", true, client::malformed_response, 0},  // exactly 15 bytes
        {"E:0000000000004", true, client::server_error, 4},  // 15 bytes, still an error answer
        {"abcdefghijklmnop", false, client::malformed_response, 0},  // 16 bytes: data
        {"E:0000000000004x", false, client::malformed_response, 0},
    };
    for (const auto& c : cases) {
        const std::optional<client::failure> result = client::error_answer(c.body);
        // An assertion rather than an expectation, so that a wrong classification ends the test at
        // the body named.
        ASSERT_EQ(result.has_value(), c.is_error) << c.body.constData();
        if (result) {
            EXPECT_EQ(result->code, c.code) << c.body.constData();
            EXPECT_EQ(result->sub_code, c.sub_code) << c.body.constData();
        }
    }
}

TEST(parse_update_json, reads_status_and_offered_firmware)
{
    const auto answer =
        client::parse_update_json(R"({"resp":"pending","updates":[{"firmware":"a1","type":2,"sdk_type":"ulvar"},)"
                                  R"({"firmware":"b2","sdk_type":null},{"firmware":"c3","type":1}]})");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->resp, "pending");
    ASSERT_EQ(answer->updates.size(), 3);
    EXPECT_EQ(answer->updates[0].firmware, "a1");
    EXPECT_EQ(answer->updates[0].type, 2);
    EXPECT_EQ(answer->updates[0].sdk_type, "ulvar");
    // A missing type reads as 0, and a null sdk_type cannot be told from an absent one.
    EXPECT_EQ(answer->updates[1].type, 0);  // no "type"
    EXPECT_EQ(answer->updates[1].sdk_type, "");  // null
    EXPECT_EQ(answer->updates[2].sdk_type, "");  // absent
    EXPECT_TRUE(answer->contains("b2"));
    EXPECT_FALSE(answer->contains("d4"));
}

TEST(parse_update_json, updated_status_offers_nothing_even_with_an_updates_array)
{
    const auto answer = client::parse_update_json(R"({"resp":"updated","updates":[{"firmware":"a1"}]})");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->resp, "updated");
    // The status wins over the array: firmware listed beside "updated" is dropped, so callers see
    // no offer.
    EXPECT_TRUE(answer->updates.isEmpty());
}

TEST(parse_update_json, refuses_answers_without_a_status_text)
{
    // The status must be a text in a complete JSON object; a number, null, a bare string and a
    // truncated object are each refused as a whole.
    for (const QByteArray& json :
         {QByteArray(""), QByteArray("[]"), QByteArray("{}"), QByteArray("{\"resp\":3}"), QByteArray("{\"resp\":null}"),
          QByteArray("{\"resp\":\"pending\""), QByteArray("\"pending\"")})
        EXPECT_FALSE(client::parse_update_json(json)) << json.constData();
}

TEST(decode_update_reply, deciphers_hex_envelope_under_key_b)
{
    const client::installation inst = test_installation();
    // The answer travels as hex text, unlike the firmware file, whose envelope is sent in binary.
    const QByteArray body = hex_envelope(R"({"resp":"denied","updates":[]})", key_b(inst.id));
    const auto answer = client::decode_update_reply(body, inst.id);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->resp, "denied");
}

TEST(decode_update_reply, fails_when_the_answer_does_not_decipher)
{
    const client::installation inst = test_installation();
    const QByteArray json = R"({"resp":"pending","updates":[]})";
    const QByteArray other_id = QByteArray::fromHex("fedcba9876543210");
    // Refusal is certain here even if a wrong key happens to yield valid padding, because the
    // result must also parse as JSON with a status. The last case deciphers correctly and fails on
    // that second check alone.
    EXPECT_FALSE(client::decode_update_reply(hex_envelope(json, key_b(other_id)), inst.id));
    EXPECT_FALSE(client::decode_update_reply(envelope_encrypt(json, key_b(inst.id)), inst.id));  // not hex
    EXPECT_FALSE(client::decode_update_reply(QByteArray(300, 'z'), inst.id));
    EXPECT_FALSE(client::decode_update_reply(hex_envelope("not json at all", key_b(inst.id)), inst.id));
}

TEST(decode_file_reply, deciphers_the_binary_envelope_under_the_session_key)
{
    const client::installation inst = test_installation();
    const key_material material(inst.id);
    // 5000 is 312 blocks of 16 bytes and 8 more, so the last block is part data, part padding.
    const QByteArray firmware(5000, '\x5a');
    const QByteArray body = envelope_encrypt(firmware, derive_session_key(material, inst.nonce));
    EXPECT_EQ(client::decode_file_reply(body, inst.id, inst.nonce).value_or(QByteArray()), firmware);
    // The envelope carries no integrity check of its own: under the wrong key or on the wrong
    // bytes only the padding refuses it, which random bytes pass about once in 256 times. So
    // what is checked is that they never give the firmware back.
    EXPECT_NE(client::decode_file_reply(body, inst.id, inst.nonce + 1).value_or(QByteArray()), firmware);
    EXPECT_NE(client::decode_file_reply(body.toHex(), inst.id, inst.nonce).value_or(QByteArray()), firmware);
    // 100 is no multiple of 16, so what remains is not a whole number of blocks and is refused for
    // its length, with no chance of passing by lucky padding.
    EXPECT_FALSE(client::decode_file_reply(body.left(body.size() - 100), inst.id, inst.nonce));
}

TEST(decode_confirm_reply, accepts_only_ok_under_key_a)
{
    const client::installation inst = test_installation();
    const key_material material(inst.id);
    // The deciphered text is compared exactly: another case or a trailing space is no
    // confirmation, and neither is the right text under key B.
    EXPECT_TRUE(client::decode_confirm_reply(hex_envelope("OK", derive_key_a(material)), inst.id));
    EXPECT_FALSE(client::decode_confirm_reply(hex_envelope("ok", derive_key_a(material)), inst.id));
    EXPECT_FALSE(client::decode_confirm_reply(hex_envelope("OK ", derive_key_a(material)), inst.id));
    EXPECT_FALSE(client::decode_confirm_reply(hex_envelope("OK", derive_key_b(material)), inst.id));
}

// The path holds the token under the installation's own key, then the serial under key A; a file
// request adds the firmware under key B, an update request the device description under key C. A
// confirmation stops after the serial.
TEST(request_url, enciphers_every_path_element_under_its_own_key)
{
    const client::installation inst = test_installation();
    const key_material material(inst.id);
    client::queued_data request;
    request.token = client::make_token(inst);
    request.serial = QStringLiteral("SN-0001");
    request.firmware = QStringLiteral("0cc175b9c0f1b6a831c399e269772661");
    request.info.kind = 1;
    request.info.hardware = QStringLiteral("HW-9");
    request.info.version = QStringLiteral("V4.02.R11.00000001.10");
    request.info.build = QStringLiteral("2020-01-01 00:00:00");
    request.info.mac = QStringLiteral("00:12:34:56:78:9a");
    request.info.host = QStringLiteral("192.0.2.7");
    request.info.port = 34567;
    request.info.force_update = true;

    const QString base = client::base_address(QHostAddress(QStringLiteral("127.0.0.1")), 8088);
    EXPECT_EQ(base, "http://127.0.0.1:8088/");
    // An IPv6 address needs brackets in a URL, or its colons would run into the one before the
    // port.
    EXPECT_EQ(client::base_address(QHostAddress(QStringLiteral("::1")), 8088), "http://[::1]:8088/");

    using kind = client::request_kind;
    struct {
        client::request_kind kind;
        QString head;
        int elements;
        bool trailing_slash;
    } cases[] = {
        {kind::update, "update", 3, true}, {kind::file, "file", 3, false}, {kind::confirm, "confirm", 2, true}};
    for (const auto& c : cases) {
        request.kind = c.kind;
        const QString url = client::request_url(base, inst, request);
        // Asserted first because the split below cuts the prefix off by length alone.
        ASSERT_TRUE(url.startsWith(base + c.head + "/")) << url.toStdString();
        EXPECT_EQ(url.endsWith('/'), c.trailing_slash) << c.head.toStdString();
        // Cuts off base, head and one slash: for an update 22 + 6 + 1 = 29 characters. Skipping
        // empty parts keeps the trailing slash from counting as an element.
        const QStringList parts = url.mid(base.size() + c.head.size() + 1).split('/', Qt::SkipEmptyParts);
        ASSERT_EQ(parts.size(), c.elements) << c.head.toStdString();
        EXPECT_EQ(open_hex(parts[0], inst.key), "0123456789abcdef:18446744073709551557");
        EXPECT_EQ(open_hex(parts[1], derive_key_a(material)), "SN-0001");
        if (c.kind == kind::file) {
            EXPECT_EQ(open_hex(parts[2], derive_key_b(material)), "0cc175b9c0f1b6a831c399e269772661");
        }
        if (c.kind == kind::update) {
            const QJsonObject body = QJsonDocument::fromJson(open_hex(parts[2], derive_key_c(material))).object();
            EXPECT_EQ(body.value("app").toObject().value("hash").toString(), inst.identity);
            EXPECT_EQ(body.value("device").toObject().value("version").toString(), "V4.02.R11.00000001.10");
            // force_update was set on the request and arrives as flag value 1.
            EXPECT_EQ(body.value("request").toObject().value("flags").toInt(), 1);
        }
    }
    // A value outside the enumeration gives an empty URL rather than a request to some default
    // path.
    request.kind = static_cast<client::request_kind>(3);
    EXPECT_EQ(client::request_url(base, inst, request), "");
}

TEST(request_url, describes_devices_of_other_protocols_with_an_empty_text)
{
    const client::installation inst = test_installation();
    const key_material material(inst.id);
    client::queued_data request;
    request.kind = client::request_kind::update;
    request.serial = QStringLiteral("S");
    // Kind 2 is not described, so the version set below must not appear; the element stays in the
    // path with empty contents.
    request.info.kind = 2;
    request.info.version = QStringLiteral("V1");
    const QString url = client::request_url(QStringLiteral("http://h/"), inst, request);
    const QStringList parts = url.split('/', Qt::SkipEmptyParts);
    // No token is set and empty parts are skipped, so the parts are "http:", "h", "update", the
    // serial and, at index 4, the description.
    const QByteArray envelope = QByteArray::fromHex(parts.value(4).toLatin1());
    EXPECT_EQ(envelope.size(), envelope_min_size);  // one block of padding: empty data, still sent
    EXPECT_EQ(envelope_decrypt(envelope, derive_key_c(material)), QByteArray());
}

TEST(make_token, encloses_the_same_session_text_in_a_fresh_cipher_text_each_time)
{
    const client::installation inst = test_installation();
    const QString first = client::make_token(inst);
    const QString second = client::make_token(inst);
    // Equal contents must not give equal cipher text, so tokens can only be compared after
    // deciphering, as the next check does.
    EXPECT_NE(first, second);
    EXPECT_EQ(open_hex(first, inst.key), open_hex(second, inst.key));
    EXPECT_EQ(first, first.toLower());
}

TEST(server_error_text, gives_english_and_russian_text_of_every_sub_code)
{
    // Several codes share a text: 1 and 2, and likewise 3, 4, 5 and 10. Numbers without a meaning
    // of their own, such as 0, 7, 8 and those above 13, fall back to the generic text.
    struct {
        uint sub_code;
        const char* english;
        const char* russian;
    } cases[] = {
        {1, "query format error", "Ошибка формата запроса данных"},
        {2, "query format error", "Ошибка формата запроса данных"},
        {3, "internal server error", "Внутренняя ошибка сервера"},
        {4, "internal server error", "Внутренняя ошибка сервера"},
        {5, "internal server error", "Внутренняя ошибка сервера"},
        {10, "internal server error", "Внутренняя ошибка сервера"},
        {6, "denied", "Доступ запрещён"},
        {9, "device not registered", "Устройство не зарегистрировано"},
        {11, "device not yours", "Нет прав на устройство"},
        {12, "group unavailable", "Недоступная группа прошивок"},
        {13, "invalid hardware revision",
         "Невозможно определить аппаратную ревизию устройства по переданным параметрам"},
        {0, "generic error", "Общая ошибка"},
        {7, "generic error", "Общая ошибка"},
        {8, "generic error", "Общая ошибка"},
        {14, "generic error", "Общая ошибка"},
        {4000000000u, "generic error", "Общая ошибка"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(client::server_error_text(c.sub_code, true), QString::fromUtf8(c.english)) << c.sub_code;
        EXPECT_EQ(client::server_error_text(c.sub_code, false), QString::fromUtf8(c.russian)) << c.sub_code;
    }
}

namespace {

// The array must be the only holder of its bytes: data() on a shared QByteArray detaches first,
// and the wipe would then hit the new copy. OPENSSL_cleanse is used because a plain memset before
// a release may be optimised away.
void wipe(QByteArray& bytes)
{
    if (!bytes.isEmpty())
        OPENSSL_cleanse(bytes.data(), std::size_t(bytes.size()));
    bytes.clear();
}

// SHA-256 through OpenSSL, which wipes its context.
QByteArray sha256(const QByteArray& text)
{
    QByteArray digest(32, '\0');
    EVP_Digest(text.constData(), std::size_t(text.size()), reinterpret_cast<unsigned char*>(digest.data()), nullptr,
               EVP_sha256(), nullptr);
    return digest;
}

// H followed by count characters of H from position, built in one buffer without temporaries.
QByteArray derived(const QByteArray& h, int position, int count)
{
    // Reserving the full length keeps append() from moving the text and leaving an unwiped block
    // behind. With h = "0123456789abcdef", position 1 and count 6 the text is
    // "0123456789abcdef123456"; position + count must stay within h.
    QByteArray text;
    text.reserve(h.size() + count);
    text.append(h.constData(), h.size());
    text.append(h.constData() + position, count);
    QByteArray key = sha256(text);
    wipe(text);
    return key;
}

// QString holds UTF-16, so a secret that passed through one lies in memory with a zero after each
// Latin-1 byte, as on a little-endian machine. The byte pattern of the plain text would miss it.
QByteArray utf16_of(const QByteArray& latin1)
{
    QByteArray out(2 * latin1.size(), '\0');
    for (int i = 0; i < latin1.size(); ++i)
        out[2 * i] = latin1[i];
    return out;
}

}  // namespace

// The order matters: compute the secrets, register them masked, wipe the originals, prove the
// memory is free of them, and only then run the client code and scan again.
TEST(service_protocol_secrets, derived_keys_and_session_texts_are_wiped_before_they_are_freed)
{
    test_support::residue_scanner scanner;
    ASSERT_TRUE(scanner.usable());
    // Drawn afresh, so that nothing another test made can look like what this one leaves.
    client::installation inst = test_installation();
    inst.id = QByteArray(8, '\0');
    // Two 32-bit values fill exactly the 8 bytes of the identifier. The raw identifier is not
    // searched for, since inst still holds it; only its hex form is.
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(inst.id.data()), 2);
    inst.nonce = QRandomGenerator::global()->generate64();

    // What must not be left behind, computed here without leaving copies, and the answers a
    // service would send, made under those keys.
    QByteArray h = inst.id.toHex();
    QByteArray session_text;
    // 16 hex digits, a colon and at most 20 digits for a 64-bit number: with that reserved, the
    // appends never move the text.
    session_text.reserve(h.size() + 1 + 20);
    session_text.append(h.constData(), h.size());
    session_text.append(':');
    session_text.append(QByteArray::number(inst.nonce));
    // With H = "0123456789abcdef" the three keys hash H followed by "123456", "2345" and "34".
    QByteArray key_a = derived(h, 1, 6);
    QByteArray key_b = derived(h, 2, 4);
    QByteArray key_c = derived(h, 3, 2);
    QByteArray session_key = sha256(session_text);
    // The answers have to be made now, while the keys exist; they hold only cipher text, so
    // keeping them does not disturb the scan.
    const QByteArray update_body = envelope_encrypt(R"({"resp": "updated"})", key_b).toHex();
    const QByteArray file_body = envelope_encrypt(QByteArray(5000, 'f'), session_key);
    const QByteArray confirm_body = envelope_encrypt("OK", key_a).toHex();
    QByteArray h16 = utf16_of(h);
    QByteArray session_text16 = utf16_of(session_text);
    scanner.add("installation identifier as hex", h);
    scanner.add("installation identifier as hex, UTF-16", h16);
    scanner.add("session text", session_text);
    scanner.add("session text, UTF-16", session_text16);
    scanner.add("key A", key_a);
    scanner.add("key B", key_b);
    scanner.add("key C", key_c);
    scanner.add("session key", session_key);
    // The scanner keeps its own masked patterns, so the plain originals can go before the first
    // scan.
    for (QByteArray* secret : {&h, &h16, &session_text, &session_text16, &key_a, &key_b, &key_c, &session_key})
        wipe(*secret);
    // The baseline: a leftover of the test's own preparation would otherwise be blamed on the
    // client code.
    const std::vector<std::string> before = scanner.found();
    ASSERT_TRUE(before.empty()) << "the test itself left " << before.front();

    client::queued_data request;
    request.serial = QStringLiteral("SN-0001");
    request.firmware = QStringLiteral("0cc175b9c0f1b6a831c399e269772661");
    request.info.kind = 1;
    // Made after the baseline scan, so that what make_token() leaves behind is covered too.
    request.token = client::make_token(inst);
    QStringList urls;
    for (const client::request_kind kind :
         {client::request_kind::update, client::request_kind::file, client::request_kind::confirm}) {
        request.kind = kind;
        urls.append(client::request_url(QStringLiteral("http://127.0.0.1:8088/"), inst, request));
    }
    const auto update = client::decode_update_reply(update_body, inst.id);
    const auto file = client::decode_file_reply(file_body, inst.id, inst.nonce);
    const bool confirmed = client::decode_confirm_reply(confirm_body, inst.id);
    // A decoder that gave up early would leave little in memory and pass the scan for the wrong
    // reason, so each must be seen to have done its full work.
    ASSERT_TRUE(update.has_value());
    EXPECT_EQ(update->resp, "updated");
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->size(), 5000);
    EXPECT_TRUE(confirmed);
    EXPECT_EQ(urls.size(), 3);

    // Scanned while the results are still alive; each secret found is reported separately, so one
    // run names them all.
    const std::vector<std::string> left = scanner.found();
    for (const std::string& name : left)
        ADD_FAILURE() << "left in freed memory: " << name;
}

TEST(envelope_stream, deciphers_as_the_answer_arrives_like_the_whole_envelope)
{
    const QByteArray key(32, '\x5c');
    const QByteArray other_key(32, '\x5d');
    // Sizes just below, at and just above one and two cipher blocks, where padding changes, then
    // 4095 and 70000 for answers that span many pieces.
    for (const int size : {1, 15, 16, 17, 31, 32, 33, 4095, 70000}) {
        QByteArray plain(size, Qt::Uninitialized);
        for (int i = 0; i < size; ++i)
            plain[i] = char(i * 31 + size);
        const QByteArray envelope = envelope_encrypt(plain, key);
        ASSERT_TRUE(client::envelope_stream::fits(envelope.size())) << size;
        // Pieces of 1 and 7 bytes end inside blocks, 16 matches a block, and 1 << 20 exceeds each
        // envelope here, so advance() is never called and finish() does everything.
        for (const int chunk : {1, 7, 16, 1000, 1 << 20}) {
            client::envelope_stream stream(envelope.size(), key);
            // The buffer fills up as the answer arrives; every view is a prefix of the whole.
            for (int have = chunk; have < envelope.size(); have += chunk)
                stream.advance(envelope.constData(), have);
            // advance() stops short of the full length, by one byte when pieces are single bytes,
            // so finish() must decipher whatever is still outstanding.
            const auto result = stream.finish(envelope.constData());
            ASSERT_TRUE(result.has_value()) << size << " in pieces of " << chunk;
            EXPECT_TRUE(*result == plain) << size << " in pieces of " << chunk;
        }
        // What the whole-envelope reader refuses, the stream refuses too.
        QByteArray damaged = envelope;
        // The overhead lies behind the cipher text, so this index is the byte just before it.
        // data() detaches the copy and leaves envelope intact for the wrong-key case.
        damaged.data()[envelope.size() - envelope_overhead - 1] ^= 0x01;  // the last cipher byte: the padding
        const struct {
            const char* what;
            QByteArray bytes;
            QByteArray key;
        } refused[] = {{"damaged padding", damaged, key}, {"wrong key", envelope, other_key}};
        for (const auto& r : refused) {
            client::envelope_stream stream(r.bytes.size(), r.key);
            stream.advance(r.bytes.constData(), r.bytes.size() / 2);
            const auto result = stream.finish(r.bytes.constData());
            // Damaged bytes can pass the padding check by chance, so refusal is not demanded
            // outright: the stream must reach the same verdict as envelope_decrypt(), which
            // answers with an empty array when it refuses.
            EXPECT_EQ(result.has_value(), !envelope_decrypt(r.bytes, r.key).isEmpty()) << r.what << " " << size;
        }
    }
    // 112 fits and its neighbours on both sides do not: a length that leaves a broken block is
    // turned away before a stream is built for it.
    EXPECT_FALSE(client::envelope_stream::fits(111));
    EXPECT_FALSE(client::envelope_stream::fits(113));
    EXPECT_TRUE(client::envelope_stream::fits(112));
}
