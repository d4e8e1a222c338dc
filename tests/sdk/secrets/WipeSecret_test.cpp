// Secrets leave no copy behind: the wipe helper itself, and the session key, its share message,
// the login request with the password hash and the clear text of encrypted packets, whose freed
// blocks are searched for the secret (FreedMemoryWatch).
#include "FreedMemoryWatch.h"

#include "base/WipeSecret.h"
#include "base/XMSG.h"
#include "device/DataEncDec.h"
#include "device/NetIPHead.h"
#include "device/PasswordHash.h"
#include "device/ProtocolNetIP.h"
#include "device/SDKAttr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using namespace ULVR_LIB;

constexpr int kDeviceMax = 4000000;
// A session key no other text of the program holds.
const char kKey[] = "Q7wZ2pK9vM4xR8sT";
// Without the terminating zero, so 16 bytes are searched for.
constexpr std::size_t kKeyLength = sizeof kKey - 1;

bool AllZero(const char* bytes, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        if (bytes[i] != 0)
            return false;
    return true;
}

TEST(WipeSecret, zeroes_bytes_and_the_whole_buffer_of_texts)
{
    char bytes[24];
    std::memset(bytes, 'k', sizeof bytes);
    XBASIC::WipeSecret(bytes, sizeof bytes);
    EXPECT_TRUE(AllZero(bytes, sizeof bytes));
    // A null pointer has to be accepted even with a non-zero length; the call only needs to
    // return.
    XBASIC::WipeSecret(nullptr, 5);

    // The buffer stays allocated after the wipe: its bytes are read through the old pointer.
    std::string text(100, 's');
    // Shrinking leaves old 's' bytes behind the new length of 10, which a wipe of only length()
    // bytes would miss.
    text.resize(10);
    const char* buffer = text.data();
    const std::size_t capacity = text.capacity();
    XBASIC::WipeSecret(text);
    EXPECT_TRUE(text.empty());
    EXPECT_EQ(text.data(), buffer) << "wiped in place, not moved";
    EXPECT_TRUE(AllZero(buffer, capacity)) << "also the bytes behind the length";

    OS::SZString sz(kKey);
    // Kept to read the bytes after the wipe, which is valid only because the wipe must not release
    // the buffer.
    const char* szBuffer = sz.c_str();
    XBASIC::WipeSecret(sz);
    EXPECT_STREQ(sz.c_str(), "");
    EXPECT_EQ(sz.c_str(), szBuffer);
    EXPECT_TRUE(AllZero(szBuffer, kKeyLength));
}

TEST(WipeSecret, secret_data_is_wiped_with_its_last_reference)
{
    FreedMemoryWatch watch(kKey, kKeyLength);
    // The ordinary buffer goes first as a control: without its hit, an unchanged count after the
    // secret buffer would prove nothing.
    auto* plain = new XData(kKey, static_cast<int>(kKeyLength), 1);
    plain->AddRef();
    plain->Release();
    EXPECT_EQ(watch.Hits(), 1) << "the watch sees an ordinary buffer freed with the key in it";
    auto* secret = new XBASIC::CSecretData(kKey, static_cast<int>(kKeyLength), 1);
    secret->AddRef();
    secret->Release();
    // Still the one hit from the plain buffer, so freeing the secret one added none.
    EXPECT_EQ(watch.Hits(), 1);
}

TEST(WipeSecret, session_key_and_its_share_message_leave_nothing_behind)
{
    FreedMemoryWatch watch(kKey, kKeyLength);
    {
        // Both objects live in an inner block so that their destructors have run before the hits
        // are read.
        CProtocolNetIP device(nullptr, kDeviceMax);
        CProtocolNetIP channel(nullptr, kDeviceMax);
        device.SetEncDec(1, R"({ "NotEncryptMsgID" : [ 1412 ] })", 0, kKey);
        XMSG* share = device.GetEncDecShareMsg();
        ASSERT_NE(share, nullptr);
        channel.SetEncDecByMsg(share);
        share->Release();
        // Proves that the key really travelled in the message; otherwise zero hits could just mean
        // that it was never copied.
        ASSERT_EQ(std::memcmp(static_cast<CDataEncDecAES*>(channel.GetDataEncDec())->GetKey(), kKey, kKeyLength), 0);
        // The device drops its session by an explicit call, while the channel still has its own
        // when it is destroyed.
        device.ResetSession();
    }
    EXPECT_EQ(watch.Hits(), 0);
}

TEST(WipeSecret, clear_text_of_an_encrypted_packet_is_wiped)
{
    // Created before the watch and with a different key, so the watched bytes occur only as the
    // packet's clear body.
    CDataEncDec* cipher = NewDataEncDec(1, "", 0, "0123456789abcdef");
    {
        FreedMemoryWatch watch(kKey, kKeyLength);
        CProtocolNetIP parser(nullptr, kDeviceMax);
        int sequence = -1;
        int length = static_cast<int>(kKeyLength);
        XData* packet = parser.BuildPacket(1040, 0, kKey, length, 0, sequence, 0, 0, 0, 0);
        packet->AddRef();
        ASSERT_EQ(cipher->Encrypt(packet), 0);
        // Read before the packet is released, so that a hit here points to Encrypt and a later one
        // to the release.
        EXPECT_EQ(watch.Hits(), 0) << "the clear body was replaced";
        packet->Release();
        EXPECT_EQ(watch.Hits(), 0);
    }
    cipher->Release();
}

// Resets the login prefix in its destructor, so a failed ASSERT, which returns from the test at
// once, can't leak the prefix into later tests.
struct PrefixScope {
    PrefixScope(const char* prefix, int mode) { SetLoginPwdPrefix(prefix, mode); }
    ~PrefixScope() { SetLoginPwdPrefix(nullptr, 0); }
};

TEST(WipeSecret, login_request_leaves_no_copy_of_the_password_hash)
{
    const char password[] = "Pw-of-the-device-9";
    // Eight characters and the terminator; the searches use the eight alone. The array is on the
    // stack, so it never counts as a freed block itself.
    char hash[9];
    EncryptPasswordMD5(hash, password);
    struct Case {
        const char* name;
        int wholeEncrypt;
        const char* prefix;
    };
    // The long prefix has 47 characters, more than a std::string usually holds in place, so a
    // string built with it lands on the heap, where its release is inspected.
    const Case cases[] = {
        {"plain login", 0, nullptr},
        {"plain login with a long prefix", 0, "a-prefix-long-enough-to-leave-the-small-buffer:"},
        {"login under the fixed key", 1, nullptr},
    };
    for (const Case& c : cases) {
        PrefixScope prefix(c.prefix, 0);
        FreedMemoryWatch watch(hash, 8);
        {
            CProtocolNetIP parser(nullptr, kDeviceMax);
            int sequence = -1;
            int error = 0;
            XData* login = parser.BuildLogin(sequence, "admin", password, nullptr, nullptr, c.wholeEncrypt, 0, &error);
            ASSERT_NE(login, nullptr) << c.name;
            login->AddRef();
            // The plain packets must contain the hash while they live, which shows that there was
            // something to wipe; under the fixed key it must already be unreadable.
            EXPECT_EQ(memmem(login->Data(), static_cast<std::size_t>(login->Size()), hash, 8) != nullptr,
                      c.wholeEncrypt == 0)
                << c.name;
            login->Release();
        }
        EXPECT_EQ(watch.Hits(), 0) << c.name;
    }
}

}  // namespace
