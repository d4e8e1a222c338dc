/*
 * Checks the capability map, its one-line and multi-line texts, and the version texts. The fixture
 * makes an empty temporary folder current, so a library lying in the real working folder can't
 * change the result. One test leaves that folder empty, the other writes a fake library there and
 * expects its MD5 as an extra entry.
 */
#include "model/program/capabilities.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Runs a test inside a temporary current folder, where the SDK library is looked up.
class in_temporary_current_folder : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        saved = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(dir.path()));
    }
    // Leaves the folder before the member dir is destroyed and removes it; the current folder
    // belongs to the whole process, so later tests would inherit it.
    void TearDown() override { QDir::setCurrent(saved); }

    QTemporaryDir dir;
    QString saved;
};

}  // namespace

TEST_F(in_temporary_current_folder, capabilities_without_a_readable_sdk_library)
{
    const QVariantMap caps = capabilities();
    // QVariantMap sorts its keys, so this order is stable. Without a library the MD5 key is
    // absent, not empty.
    EXPECT_EQ(caps.keys(), (QStringList{"ci_support", "offline_upgrade", "pack_diag", "ul_support"}));
    EXPECT_EQ(caps.value("ci_support"), QVariant(true));
    EXPECT_EQ(caps.value("offline_upgrade"), QVariant(false));
    EXPECT_EQ(capabilities_text(false), "ci_support: true, offline_upgrade: false, pack_diag: false, ul_support: true");
    EXPECT_EQ(capabilities_text(true), "ci_support: true\noffline_upgrade: false\npack_diag: false\nul_support: true");
}

TEST_F(in_temporary_current_folder, capabilities_report_the_sdk_library_md5)
{
    // The literal is split because a hex escape takes every hex digit after it and would swallow
    // the E.
    const QByteArray library = QByteArray("\x7f"
                                          "ELF fake sdk library ") +
        QByteArray(5000, '\x42');
    QFile file(dir.filePath("libUlvarSDK.so"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(library);
    file.close();
    const QString md5 = QString::fromLatin1(QCryptographicHash::hash(library, QCryptographicHash::Md5).toHex());

    EXPECT_EQ(capabilities().value("ullib_main_md5").toString(), md5);
    EXPECT_EQ(capabilities_text(false),
              "ci_support: true, offline_upgrade: false, pack_diag: false, ul_support: true, ullib_main_md5: " + md5);
    EXPECT_TRUE(capabilities_text(true).endsWith("\nullib_main_md5: " + md5));
}

TEST(version_text, names_version_and_build)
{
    EXPECT_EQ(version_text(), "0.5, build #1964");
    EXPECT_EQ(platform_text(), "Linux 64 bit");
}
