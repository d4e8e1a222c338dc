// The request builders and reply makers of the NETIP protocol beside the packet builder, the login
// and the keep-alive (ProtocolNetIP.cpp): alarm, PTZ and channel requests, the standalone upgrade,
// version and file requests, the replies to device requests, and small text utilities.
#include "device/ProtocolNetIP.h"

#include "base/OSUtils.h"
#include "strings/StrArray.h"
#include "json/UlvJson.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace ULVR_LIB {

namespace {

using Json = XBASIC::CUlvJson;

// Leaves the tree to its caller, who must still delete root after taking the text.
std::string Print(cJSON* root)
{
    OS::SZString printed;
    Json::TransJsonToStr(printed, root, "");
    return printed.c_str();
}

// Adds an empty object member and returns it.
cJSON* AddObject(cJSON* parent, const char* name)
{
    // The parent owns the child from here on, so deleting the root frees it too, and the returned
    // pointer must not be used after that.
    cJSON* child = cJSON_CreateObject();
    cJSON_AddItemToObject(parent, name, child);
    return child;
}

// A packet from a built object (deleted here), numbered and with the parser's session id.
XData* PacketOf(CProtocolNetIP& parser, int msgId, cJSON* root, int& sequence, int sessionId, int byte12)
{
    // The text is copied out before the tree is deleted, since nothing of the tree may be read
    // afterwards.
    const std::string text = Print(root);
    cJSON_Delete(root);
    // The terminating zero counts as part of the body, so a text of 40 characters is sent with
    // length 41.
    int length = static_cast<int>(text.size()) + 1;
    return parser.BuildPacket(msgId, sessionId, text.c_str(), length, 1, sequence, byte12, 0, 0, 0);
}

// Consumes root in the same way as PacketOf, but returns an unpacked message object that the
// caller owns. The message's constructor copies the text into its own buffer, so the local string
// may go.
CQHDevPTL* MessageOf(int msgId, cJSON* root)
{
    const std::string text = Print(root);
    cJSON_Delete(root);
    return new CQHDevPTL(msgId, text.c_str());
}

// Looks the action up in the words of its kind first and then in the common list, so a kind lists
// just the actions that it words differently. Kind 2 with action 1 gives "DownloadStart", while
// kind 2 with action 2 falls through to "Claim". An action outside 0 to 7 gives an empty string,
// never null.
const char* ActionName(int kind, int action)
{
    if (kind == 2) {
        switch (action) {
        case 0:
            return "DownloadStop";
        case 1:
            return "DownloadStart";
        case 3:
            return "DownloadPause";
        case 4:
            return "DownloadContinue";
        default:
            break;
        }
    }
    // Only stop and start have collection words; kind 5 with action 3 goes on to the common
    // "Pause".
    if (kind == 5) {
        if (action == 0)
            return "DownloadStopCollection";
        if (action == 1)
            return "DownloadStartCollection";
    }
    static const char* const names[] = {"Stop", "Start", "Claim", "Pause", "Continue", "Fast", "Slow", "Locate"};
    return action >= 0 && action < 8 ? names[action] : "";
}

// Formats local time, and gives an empty string when the conversion fails, so the request then
// carries an empty time member.
std::string TimeText(std::time_t t)
{
    struct tm parts { };
    if (!OS::LocalTime(&t, &parts))
        return std::string();
    char text[64];
    // tm_year counts from 1900 and tm_mon from 0: the values 124 and 0 print as "2024-01".
    std::snprintf(text, sizeof text, "%d-%02d-%02d %02d:%02d:%02d", parts.tm_year + 1900, parts.tm_mon + 1,
                  parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
    return text;
}

}  // namespace

// Builds the whole command tree with fixed values for the members that the caller can't choose,
// then lets PacketOf print it, free it and number the packet through sequence.
XData* CProtocolNetIP::BuildPTZControl(int& sequence, int channel, int step, const char* command, int preset)
{
    cJSON* root = cJSON_CreateObject();
    Json::SetValue(root, "Name", "OPPTZControl");
    cJSON* control = AddObject(root, "OPPTZControl");
    Json::SetValue(control, "Command", command ? command : "");
    cJSON* parameter = AddObject(control, "Parameter");
    Json::SetValue(parameter, "Channel", channel);
    Json::SetValue(parameter, "MenuOpts", "Enter");
    Json::SetValue(parameter, "Pattern", "SetBegin");
    // Preset works as a flag here: 0 sends 65535 and every other value sends -1, so the number
    // itself does not reach the device.
    Json::SetValue(parameter, "Preset", preset ? -1 : 65535);
    Json::SetValue(parameter, "Step", step);
    Json::SetValue(parameter, "Tour", 0);
    cJSON* aux = AddObject(parameter, "AUX");
    Json::SetValue(aux, "Number", 0);
    Json::SetValue(aux, "Status", "On");
    cJSON* point = AddObject(parameter, "POINT");
    for (const char* side : {"bottom", "left", "right", "top"})
        Json::SetValue(point, side, 0);
    // This text is a fixed filler; the real session id goes to BuildPacket as a separate argument.
    Json::SetValue(root, "SessionID", "0x00000");
    return PacketOf(*this, 1400, root, sequence, m_sessionId, 0);
}

// Each kind picks a message id and fills its own object under root; the shared end adds the
// session text and packs. Root is consumed by PacketOf on every path, so a new case must not
// delete it or return early.
XData* CProtocolNetIP::BuildChannelRequest(int& sequence, const SNetIPChannelRequest& request)
{
    // A stream type outside 0 to 2 becomes 1, so 7 is sent as "Extra1" for live view and as the
    // number 1 for playback.
    const int streamType = request.streamType >= 0 && request.streamType <= 2 ? request.streamType : 1;
    const char* action = ActionName(request.kind, request.action);
    // Claiming has its own message id in each kind handled below, for example 1413 instead of 1410
    // for kind 0.
    const bool claim = request.action == 2;
    cJSON* root = cJSON_CreateObject();
    // Stays in place for a kind without a case. Such a request is still packed, with nothing but
    // the session text in its body.
    int msgId = 65535;
    switch (request.kind) {
    case 0: {
        msgId = claim ? 1413 : 1410;
        Json::SetValue(root, "Name", "OPMonitor");
        cJSON* monitor = AddObject(root, "OPMonitor");
        Json::SetValue(monitor, "Action", action);
        // A claim names the action that is to follow it in a second member; the other actions
        // leave that member out.
        if (claim)
            Json::SetValue(monitor, "Action1", "Start");
        cJSON* parameter = AddObject(monitor, "Parameter");
        Json::SetValue(parameter, "Channel", request.channel);
        Json::SetValue(parameter, "CombinMode", "NONE");
        Json::SetValue(parameter, "StreamType", GetStreamTypeName(streamType));
        Json::SetValue(parameter, "TransMode", "TCP");
        break;
    }
    case 1:
    case 2: {
        msgId = claim ? 1424 : 1420;
        Json::SetValue(root, "Name", "OPPlayBack");
        cJSON* playback = AddObject(root, "OPPlayBack");
        Json::SetValue(playback, "Action", action);
        cJSON* parameter = AddObject(playback, "Parameter");
        Json::SetValue(parameter, "PlayMode", request.byTime ? "ByTime" : "ByName");
        Json::SetValue(parameter, "FileName", request.fileName ? request.fileName : "");
        // The channel is a body member only when playing by time; FileName is written in both
        // modes and is empty for null.
        if (request.byTime)
            Json::SetValue(parameter, "Channel", request.channel);
        Json::SetValue(parameter, "Stream_Type", streamType);
        Json::SetValue(parameter, "Value", request.value);
        Json::SetValue(parameter, "TransMode", "TCP");
        Json::SetValue(playback, "StartTime", TimeText(request.startTime).c_str());
        Json::SetValue(playback, "EndTime", TimeText(request.endTime).c_str());
        break;
    }
    case 3: {
        msgId = claim ? 1434 : 1430;
        Json::SetValue(root, "Name", "OPTalk");
        cJSON* talk = AddObject(root, "OPTalk");
        Json::SetValue(talk, "Action", action);
        cJSON* format = AddObject(talk, "AudioFormat");
        Json::SetValue(format, "BitRate", 0);
        Json::SetValue(format, "EncodeType", "G711_ALAW");
        Json::SetValue(format, "SampleBit", 8);
        Json::SetValue(format, "SampleRate", 8);
        break;
    }
    case 5: {
        // Shares its message ids with kinds 1 and 2; the parameters are what tell a file
        // collection from a single playback.
        msgId = claim ? 1424 : 1420;
        Json::SetValue(root, "Name", "OPPlayBack");
        cJSON* playback = AddObject(root, "OPPlayBack");
        Json::SetValue(playback, "Action", action);
        cJSON* parameter = AddObject(playback, "Parameter");
        Json::SetValue(parameter, "FileName", request.fileName ? request.fileName : "");
        Json::SetValue(parameter, "OrderType", request.orderType);
        Json::SetValue(parameter, "FileNum", request.fileCount);
        Json::SetValue(parameter, "TransMode", "TCP");
        // A count of -1 leaves the mask list out altogether, while any other count sends the list
        // even if it ends up empty.
        if (request.fileCount != -1) {
            cJSON* list = cJSON_CreateArray();
            cJSON_AddItemToObject(parameter, "FileListMsk", list);
            OS::StrArray items(request.fileList ? request.fileList : "", ",");
            for (int i = 0; i < items.GetCount(); ++i) {
                const char* item = items.GetAt(i);
                // The first item without the "0x" prefix ends the list instead of being skipped:
                // "0x1,0x3,abc,0x7" sends just the first two.
                if (std::strncmp(item, "0x", 2) != 0)
                    break;
                Json::AddItemToArray(list, item);
            }
        }
        Json::SetValue(playback, "EndTime", TimeText(request.endTime).c_str());
        Json::SetValue(playback, "StartTime", TimeText(request.startTime).c_str());
        break;
    }
    default:
        break;
    }
    Json::SetValue(root, "SessionID", "0x0000000000");
    // The channel also travels in byte 12 of the packet header, whatever the kind.
    return PacketOf(*this, msgId, root, sequence, m_sessionId, request.channel);
}

// Answers a login with the result code and, if the client sent a public key, with the AES session
// key encrypted under it. Returns null for a null request or a failed encryption; otherwise the
// caller owns the reply.
CQHDevPTL* CProtocolNetIP::MakeLoginReply(CQHDevPTL* request, int code, const char* publicKey)
{
    if (!request)
        return nullptr;
    std::string communicateKey;
    // The cast gives null when there is no cipher or it is not AES, and the reply then goes out
    // without CommunicateKey.
    auto* aes = dynamic_cast<CDataEncDecAES*>(m_cipher);
    if (publicKey && publicKey[0] && aes) {
        // Room for the result of a 4096-bit RSA key: 512 bytes as 1024 hex digits, plus the
        // terminating zero.
        char out[2 * 4096 / 8 + 1];
        // Runs before the reply is created, so this early return has nothing to free.
        if (RsaPublicEncryptHex(aes->GetKey(), publicKey, out, sizeof out) != 0)
            return nullptr;
        communicateKey = out;
    }
    // MakeReply supplies the sequence, session id and reply message id. The 100 only reaches the
    // body that SetBody replaces below, so the client sees code.
    CQHDevPTL* reply = request->MakeReply(100);
    cJSON* root = cJSON_CreateObject();
    Json::SetValue(root, "Name", "Login");
    if (!communicateKey.empty())
        Json::SetValue(root, "CommunicateKey", communicateKey.c_str());
    Json::SetValue(root, "Ret", code);
    Json::SetValue(root, "SessionID", "0x000000");
    const std::string text = Print(root);
    cJSON_Delete(root);
    reply->SetBody(text.c_str(), static_cast<int>(text.size()));
    return reply;
}

CQHDevPTL* MakeReplyWithRet(CQHDevPTL* request, int code)
{
    if (!request)
        return nullptr;
    CQHDevPTL* reply = request->MakeReply(100);
    // The request's name is echoed so that the sender can match the reply; a request without a
    // body or name gives an empty Name.
    Json body(request->GetBody() ? request->GetBody() : "");
    cJSON* root = cJSON_CreateObject();
    Json::SetValue(root, "Name", body.GetStrOfObjs("Name", "").c_str());
    Json::SetValue(root, "Ret", code);
    Json::SetValue(root, "SessionID", "0x00000000");
    const std::string text = Print(root);
    cJSON_Delete(root);
    reply->SetBody(text.c_str(), static_cast<int>(text.size()));
    return reply;
}

CQHDevPTL* NewUpgradeStartMsg()
{
    cJSON* root = cJSON_CreateObject();
    Json::SetValue(root, "Name", "OPSystemUpgrade");
    cJSON* upgrade = AddObject(root, "OPSystemUpgrade");
    Json::SetValue(upgrade, "Action", "Start");
    Json::SetValue(upgrade, "Type", "System");
    Json::SetValue(root, "SessionID", "0x00000");
    return MessageOf(1520, root);
}

CQHDevPTL* NewReqVersionMsg(int first, const char* versionDate, const char* versionName, int length)
{
    cJSON* root = cJSON_CreateObject();
    Json::SetValue(root, "Name", "OPReqVersion");
    cJSON* version = AddObject(root, "OPReqVersion");
    Json::SetValue(version, "VersionDate", versionDate ? versionDate : "");
    Json::SetValue(version, "VersionName", versionName ? versionName : "");
    Json::SetValue(version, "Length", length);
    Json::SetValue(root, "SessionID", "0x00000");
    // Both requests have the same body, and the message id alone tells the first one (2002) from a
    // later one (2004).
    return MessageOf(first ? 2002 : 2004, root);
}

CQHDevPTL* NewFileReadMsg(int readSize)
{
    cJSON* root = cJSON_CreateObject();
    Json::SetValue(root, "Name", "OPFile");
    cJSON* file = AddObject(root, "OPFile");
    Json::SetValue(file, "ReadSize", readSize);
    Json::SetValue(root, "SessionID", "0x00000");
    return MessageOf(3504, root);
}

const char* GetStreamTypeName(int index)
{
    switch (index) {
    case 0:
        return "Main";
    case 2:
        return "Third";
    // Index 1 and every unknown index share this name, which agrees with the fallback to 1 in
    // BuildChannelRequest.
    default:
        return "Extra1";
    }
}

char* IPToHexText(const char* address, char* out)
{
    out[0] = '\0';
    unsigned a = 0, b = 0, c = 0, d = 0;
    int end = 0;
    if (address && std::sscanf(address, "%3u.%3u.%3u.%3u%n", &a, &b, &c, &d, &end) == 4 && address[end] == '\0' &&
        a < 256 && b < 256 && c < 256 && d < 256)
        std::snprintf(out, 11, "0x%02X%02X%02X%02X", d, c, b, a);
    return out;
}

bool IsDevSerialNumberHex(const char* text)
{
    if (!text)
        return false;
    const std::size_t length = std::strlen(text);
    if (length != 16 && length != 20)
        return false;
    // The long form allows every lower-case letter, the 16-character form just hex digits.
    // Upper-case letters fail in both.
    const char last = length == 16 ? 'f' : 'z';
    for (std::size_t i = 0; i < length; ++i) {
        const char ch = text[i];
        if (!((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= last)))
            return false;
    }
    return true;
}

int MakeNamedJsonBody(XData* buffer, const char* name, const char* json, int sessionId)
{
    if (!buffer || !name)
        return -1;
    // A null json is parsed as empty text, which fails like any malformed input and leaves buffer
    // untouched.
    cJSON* inner = cJSON_Parse(json ? json : "");
    if (!inner)
        return -1;
    cJSON* root = cJSON_CreateObject();
    Json::SetValue(root, "Name", name);
    // Root now owns inner, so the one delete below frees both.
    cJSON_AddItemToObject(root, name, inner);
    char session[16];
    std::snprintf(session, sizeof session, "0x%x", static_cast<unsigned>(sessionId));
    Json::SetValue(root, "SessionID", session);
    const std::string text = Print(root);
    cJSON_Delete(root);
    return buffer->SetData(text.c_str(), static_cast<int>(text.size()) + 1, 1);
}

}  // namespace ULVR_LIB
