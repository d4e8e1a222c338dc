/*
 * Checks which key protects exported passwords: the built-in one, or one that an installation sets
 * as 64 hex digits in its settings. A malformed setting falls back to the built-in key without an
 * error. The keys are then used with real envelopes, and a message handler that collects Qt's log
 * output shows that none of this logs anything.
 */
#include "model/crypto/aes_envelope.h"
#include "model/crypto/export_password_key.h"
#include "model/program/settings_store.h"

#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

const char custom_hex[] = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// Global because a Qt message handler is a plain function and cannot carry a pointer to its own
// data. Clear it before each use.
QStringList captured_messages;

void capture(QtMsgType, const QMessageLogContext&, const QString& message)
{
    captured_messages.append(message);
}

}  // namespace

TEST(export_password_key, built_in_key_is_32_bytes_and_stable)
{
    EXPECT_EQ(export_password_key().size(), 32);
    EXPECT_EQ(export_password_key(), export_password_key());
}

TEST(export_password_key, setting_overrides_the_built_in_key_only_when_well_formed)
{
    QTemporaryDir dir;
    // Declared after dir, so it is destroyed before the directory is removed.
    settings_store settings(dir.filePath("tq.config"));
    EXPECT_EQ(export_password_key_setting, QStringLiteral("export_password_key"));

    // QByteArray::fromHex skips characters that are no hex digits and completes an odd count with
    // a leading zero, so 63 digits would still decode to 32 bytes. The text itself must therefore
    // be checked, not just the decoded length.
    const struct {
        const char* what;
        QString value;
        QByteArray expected;
    } cases[] = {
        {"lower-case hex", QString::fromLatin1(custom_hex), QByteArray::fromHex(custom_hex)},
        {"upper-case hex", QString::fromLatin1(custom_hex).toUpper(), QByteArray::fromHex(custom_hex)},
        {"63 digits", QString::fromLatin1(custom_hex).left(63), export_password_key()},
        {"65 digits", QString::fromLatin1(custom_hex) + "0", export_password_key()},
        {"not hex", QString(64, QLatin1Char('g')), export_password_key()},
        {"non-ASCII digits", QString(64, QChar(0x0663)), export_password_key()},
        {"empty", QString(), export_password_key()},
    };
    for (const auto& c : cases) {
        settings.setValue(export_password_key_setting, c.value);
        EXPECT_EQ(export_password_key(settings), c.expected) << c.what;
    }
    // A removed setting is a different state from the empty value tested last in the table.
    settings.remove(export_password_key_setting);
    EXPECT_EQ(export_password_key(settings), export_password_key());
}

TEST(export_password_key, password_exported_with_an_installation_key_needs_that_key)
{
    QTemporaryDir dir;
    settings_store settings(dir.filePath("tq.config"));
    settings.setValue(export_password_key_setting, QString::fromLatin1(custom_hex));

    const QByteArray envelope = envelope_encrypt("s3cret-pass", export_password_key(settings));
    EXPECT_EQ(envelope_decrypt(envelope, export_password_key(settings)), "s3cret-pass");
    // Not compared with empty data: a wrong key passes the padding check about once in 256 times
    // and then gives some other bytes.
    EXPECT_NE(envelope_decrypt(envelope, export_password_key()), "s3cret-pass");
}

TEST(export_password_key, nothing_about_keys_or_passwords_is_logged)
{
    captured_messages.clear();
    // The handler is process-wide, so the previous one is put back below for the tests that
    // follow.
    const QtMessageHandler previous = qInstallMessageHandler(capture);
    {
        // The inner block destroys the settings and the directory while the handler is still
        // installed, so messages from their destructors are caught too.
        QTemporaryDir dir;
        settings_store settings(dir.filePath("tq.config"));
        settings.setValue(export_password_key_setting, QStringLiteral("malformed"));
        const QByteArray key = export_password_key(settings);
        const QByteArray envelope = envelope_encrypt("s3cret-pass", key);
        envelope_decrypt(envelope, key);
        envelope_decrypt(envelope.left(100), key);
        envelope_decrypt(envelope, QByteArray(32, 'x'));
    }
    qInstallMessageHandler(previous);
    EXPECT_TRUE(captured_messages.isEmpty()) << captured_messages.join('\n').toStdString();
}
