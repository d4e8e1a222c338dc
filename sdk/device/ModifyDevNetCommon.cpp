/*
 * Turns a settings record into JSON text, puts it behind a 20-byte header, broadcasts it, and
 * polls a UDP socket until the device with the record's MAC answers or the wait ends.
 * ModifyDevNetCommon sets the order: request text, sequence number, answer socket, broadcast,
 * wait. The number written into the header is the one ReadNetCommonAnswer compares with each
 * datagram, so writer and reader must keep to the same offsets. Calls share only the counter
 * behind those numbers; each has a socket and buffers of its own.
 */
#include "device/ModifyDevNetCommon.h"

#include "base/OSUtils.h"
#include "base/TickClock.h"
#include "base/WipeSecret.h"
#include "net/UlvarLib.h"
#include "platform/sys/sockets.h"

#include <cjson/cJSON.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>

namespace ULVR_LIB {

namespace {

// Header layout, numbers in little-endian order: 0xFF at byte 0, the sequence number at 8 to 11,
// the message id at 14 and 15, the body length at 16 to 19. The body starts at byte 20.
constexpr int kDatagramHeaderBytes = 20;
constexpr int kSequenceOffset = 8;
constexpr int kDatagramIdOffset = 14;
constexpr int kLengthOffset = 16;
constexpr int kMaxDatagram = 1024;
constexpr int kReceiveBufferBytes = 0x8000;
constexpr int kAnswerOk = 100;
// The longest single wait for the socket, so that the end of the caller's wait is seen on time.
constexpr int kPollSliceMs = 50;

// Every request has a number of its own: a device's late answers to an earlier request (one per
// copy of its broadcast) are not taken for the answer to this one.
std::uint32_t NextSequence()
{
    // Atomic, so that calls on several threads get different numbers. Zero is skipped because an
    // answer carrying 0 counts as one that echoes no number: after 0xFFFFFFFF the counter wraps to
    // 0 and the next request gets 1.
    static std::atomic<std::uint32_t> last{0};
    std::uint32_t sequence = ++last;
    while (sequence == 0)
        sequence = ++last;
    return sequence;
}

// A text field of the record, whether or not it holds a NUL.
std::string Field(const char* text, std::size_t size)
{
    return std::string(text, strnlen(text, size));
}

// Eight digits with leading zeros, so 255 becomes "0x000000FF"; the ten characters and the NUL fit
// the buffer for every value.
std::string Hex(std::uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

// A MAC without separators and in lower case, so that "00:12:2C..." names "00-12-2c...".
std::string PlainMac(const std::string& mac)
{
    std::string plain;
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // a plain char above 0x7F can give.
    for (char c : mac)
        if (c != ':' && c != '-' && c != '.')
            plain += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return plain;
}

// The caller owns the returned socket and closes it; on a failure after opening, the socket is
// closed here and -1 returned.
int OpenAnswerSocket()
{
    const int s = sys::open_socket(sys::family_ipv4, sys::datagram_socket);
    if (s < 0)
        return -1;
    // The address stays zero, which binds to all local interfaces.
    sockaddr_in any{};
    any.sin_family = sys::family_ipv4;
    any.sin_port = sys::to_network16(kNetCommonPort);
    // Searches of this library and others on this host listen on the same port.
    sys::set_reuse_address(s);
    // Non-blocking, so that a receive that finds nothing after all returns at once instead of
    // holding the caller past its time.
    if (sys::set_nonblocking(s, true) != 0 ||
        sys::bind_socket(s, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0 ||
        sys::set_receive_buffer(s, kReceiveBufferBytes) != 0) {
        sys::close_socket(s);
        return -1;
    }
    return s;
}

// Only the named device's answer or the end of the time leaves this loop. The result is the whole
// datagram's length, header included, for "Ret" 100, 0 for another "Ret", and -1 when the time is
// over.
int WaitForAnswer(int s, const ULVR_DevNetCommonParam& param, std::uint32_t sequence, int waitMs)
{
    const std::uint64_t start = OS::GetTickMs();
    char datagram[kMaxDatagram];
    for (;;) {
        const std::uint64_t spent = OS::GetTickMs() - start;
        if (spent >= static_cast<std::uint64_t>(waitMs))
            return -1;
        // The last slice is cut to what is left: a wait of 120 ms is polled in slices of about 50,
        // 50 and 20 ms.
        const int slice = static_cast<int>(std::min<std::uint64_t>(waitMs - spent, kPollSliceMs));
        if (sys::wait_readable(s, slice) <= 0)
            continue;
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const long n =
            sys::receive_bytes_from(s, datagram, sizeof datagram, reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n <= 0)
            continue;
        int ret = 0;
        // Inside the switch, continue goes on with the for loop, so a foreign or unreadable
        // datagram costs only the time already spent.
        switch (ReadNetCommonAnswer(datagram, static_cast<int>(n), param, sequence, ret)) {
        case ENetCommonAnswer::Other:
            continue;
        case ENetCommonAnswer::Unreadable:
            std::fputs("get root faild !\n", stdout);
            continue;
        case ENetCommonAnswer::Answer:
            return ret == kAnswerOk ? static_cast<int>(n) : 0;
        }
    }
}

}  // namespace

// cJSON prints members in the order they were added, so the order of the calls below is the order
// in the text.
std::string NetCommonRequestText(const ULVR_DevNetCommonParam& p)
{
    cJSON* root = cJSON_CreateObject();
    if (root == nullptr)
        return std::string();
    auto text = [root](const char* key, const std::string& value) {
        cJSON_AddStringToObject(root, key, value.c_str());
    };
    auto number = [root](const char* key, int value) { cJSON_AddNumberToObject(root, key, value); };
    text("HostName", Field(p.szHostName, sizeof p.szHostName));
    text("HostIP", Hex(p.uHostIP));
    text("Submask", Hex(p.uSubmask));
    text("GateWay", Hex(p.uGateWay));
    number("HttpPort", p.nHttpPort);
    number("TCPPort", p.nTCPPort);
    number("TCPMaxConn", p.nTCPMaxConn);
    number("SSLPort", p.nSSLPort);
    number("UDPPort", p.nUDPPort);
    number("MonMode", p.nMonMode);
    number("MaxBps", p.nMaxBps);
    number("TransferPlan", p.nTransferPlan);
    cJSON_AddBoolToObject(root, "UseHSDownLoad", p.bUseHSDownLoad != 0);
    text("MAC", Field(p.szMAC, sizeof p.szMAC));
    text("DvrMac", Field(p.szDvrMac, sizeof p.szDvrMac));
    text("Username", Field(p.szUsername, sizeof p.szUsername));
    // The password gets a named string, unlike the other fields, so that it can be wiped once the
    // tree has its own copy.
    std::string password = Field(p.szPassword, sizeof p.szPassword);
    text("Password", password);
    XBASIC::WipeSecret(password);
    number("EncryptType", p.nEncryptType);
    char* printed = cJSON_Print(root);
    // The tree's copy of the password has to be wiped before cJSON_Delete frees it; the same order
    // holds for the printed text further down.
    if (cJSON* item = cJSON_GetObjectItemCaseSensitive(root, "Password"); item != nullptr && item->valuestring)
        XBASIC::WipeSecret(item->valuestring, std::strlen(item->valuestring));
    cJSON_Delete(root);
    if (printed == nullptr)
        return std::string();
    std::string result = printed;
    XBASIC::WipeSecret(printed, std::strlen(printed));
    cJSON_free(printed);
    return result;
}

ENetCommonAnswer ReadNetCommonAnswer(const char* data, int length, const ULVR_DevNetCommonParam& param,
                                     std::uint32_t sequence, int& ret)
{
    // Set first, so that ret is defined on every way out. The length is tested before any header
    // field is read, which keeps those reads within the datagram.
    ret = 0;
    if (data == nullptr || length < kDatagramHeaderBytes || static_cast<unsigned char>(data[0]) != 0xFF ||
        OS::ReadLE16(data + kDatagramIdOffset) != kNetCommonAnswerId)
        return ENetCommonAnswer::Other;
    // A device that echoes no number (0) is still heard; one that echoes another answers another.
    const std::uint32_t echoed = OS::ReadLE32(data + kSequenceOffset);
    if (echoed != 0 && echoed != sequence)
        return ENetCommonAnswer::Other;
    // The body as the header announces it, within what arrived, up to its NUL.
    const auto announced = static_cast<int>(OS::ReadLE32(data + kLengthOffset));
    // The smaller of the announced and the received length counts: with 320 bytes received, 300
    // are available, so an announced 500 gives 300 and an announced 100 gives 100. An announced
    // value that turns negative as an int also gives 300.
    const int available = length - kDatagramHeaderBytes;
    const int limit = announced >= 0 && announced < available ? announced : available;
    const char* body = data + kDatagramHeaderBytes;
    cJSON* root = cJSON_ParseWithLength(body, strnlen(body, static_cast<std::size_t>(limit)));
    if (root == nullptr)
        return ENetCommonAnswer::Unreadable;
    const cJSON* mac = cJSON_GetObjectItemCaseSensitive(root, "MAC");
    const std::string answered = cJSON_IsString(mac) ? PlainMac(mac->valuestring) : std::string();
    const std::string asked = PlainMac(Field(param.szMAC, sizeof param.szMAC));
    const std::string askedDvr = PlainMac(Field(param.szDvrMac, sizeof param.szDvrMac));
    // The test for an empty MAC matters: an answer without "MAC" would otherwise match a record
    // whose szMAC or szDvrMac is empty.
    const bool named = !answered.empty() && (answered == asked || answered == askedDvr);
    const cJSON* result = cJSON_GetObjectItemCaseSensitive(root, "Ret");
    if (named && cJSON_IsNumber(result))
        ret = result->valueint;
    // The result belongs to the tree, so its value is taken before this.
    cJSON_Delete(root);
    return named ? ENetCommonAnswer::Answer : ENetCommonAnswer::Other;
}

int ModifyDevNetCommon(const ULVR_DevNetCommonParam* param, int size, int waitMs)
{
    // The size is compared before the record is read, so a caller built with a record of another
    // size is turned away.
    if (param == nullptr || size != static_cast<int>(sizeof(ULVR_DevNetCommonParam)))
        return 0;
    std::string text = NetCommonRequestText(*param);
    if (text.empty())
        return -1;
    std::string datagram(kDatagramHeaderBytes, '\0');
    datagram[0] = static_cast<char>(0xFF);
    const std::uint32_t sequence = NextSequence();
    OS::WriteLE32(sequence, datagram.data() + kSequenceOffset);
    OS::WriteLE16(kNetCommonRequestId, datagram.data() + kDatagramIdOffset);
    // The announced length leaves out the closing NUL: a text of 300 bytes is announced as 300 and
    // sent as 321 bytes with header and NUL.
    OS::WriteLE32(static_cast<std::uint32_t>(text.size()), datagram.data() + kLengthOffset);
    datagram += text;
    datagram += '\0';
    XBASIC::WipeSecret(text);
    // The answer's socket is bound before the request leaves: a device that answers at once would
    // otherwise answer before anyone listens.
    const int s = OpenAnswerSocket();
    if (s < 0) {
        XBASIC::WipeSecret(datagram);
        return 0;
    }
    ULVAR_BroadcastUDP(kNetCommonPort, datagram.data(), static_cast<int>(datagram.size()), "255.255.255.255", 0);
    XBASIC::WipeSecret(datagram);
    int result = 0;
    // With a wait of 0 or less the request has still been sent; the 0 returned then says nothing
    // about the device's answer.
    if (waitMs > 0)
        result = WaitForAnswer(s, *param, sequence, waitMs);
    else
        std::fputs("get root faild !\n", stdout);
    sys::close_socket(s);
    return result;
}

}  // namespace ULVR_LIB
