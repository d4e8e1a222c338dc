// The reader of the NAT-traversal library's status reports, which the status checker gives the
// library's server (CNetXTSServer::SetReportReader): each device and server kind a report names
// becomes an update of the checker.
#include "device/DevStatusChecker.h"

#include "device/CleanLogText.h"
#include "device/QHCloud.h"
#include "json/UlvJson.h"
#include "strings/SZString.h"

#include <cstdio>
#include <cstring>

namespace ULVR_LIB {

namespace {

constexpr int kFirstVersionWithXT = 20831;

void ReadListElement(CDevStatusChecker& checker, cJSON* element)
{
    const OS::SZString uuid = XBASIC::CUlvJson::GetStrOfObjs(element, "uuid", "");
    const OS::SZString status = XBASIC::CUlvJson::GetStrOfObjs(element, "status", "");
    const int version = XBASIC::CUlvJson::GetIntOfObjs(element, "ver", 0);
    if (uuid.c_str()[0] == '\0' || status.c_str()[0] == '\0')
        return;
    // Read member by member: a path would step into the array's first element.
    cJSON* medium = cJSON_GetObjectItem(cJSON_GetObjectItem(element, "conn_params"), "medium");
    if (!cJSON_IsArray(medium))
        return;
    for (cJSON* item = medium->child; item != nullptr; item = item->next) {
        const int kind = QHCloudAPI::GetServerKind(XBASIC::CUlvJson::GetStrOfObjs(item, "mode", "").c_str());
        if (kind < 0 || kind > 13)
            continue;
        if ((kind == CDevStatusChecker::KIND_XTS || kind == CDevStatusChecker::KIND_XTC) &&
            version < kFirstVersionWithXT)
            continue;
        checker.UpdateStatus(uuid.c_str(), kind, QHCloudAPI::ParseStatusWord(status.c_str()), element, 1);
    }
}

}  // namespace

int OnDevStatusReport(const char* text)
{
    if (text == nullptr)
        return 0;
    // The report comes from outside: escaped where it is not clean text.
    std::printf("\r\n=================================\r\n");
    std::printf("\r\nreceive status:\r\n%s\r\n", CleanLogText(text, std::strlen(text)).c_str());
    std::printf("\r\n=================================\r\n");
    std::fflush(stdout);
    // Parsed before the checker is locked: the report's sender sizes it, and the lock is shared.
    XBASIC::CUlvJson document;
    if (document.Parse(text) != 0)
        return 0;
    XBASIC::CAutoLock guard;
    CDevStatusChecker* checker = CDevStatusChecker::LockInstance(guard);
    if (checker == nullptr)
        return 0;
    cJSON* root = document.GetJson(nullptr);
    if (text[0] == '[') {
        // Each list is walked once: the report's sender sizes them.
        for (cJSON* element = cJSON_IsArray(root) ? root->child : nullptr; element != nullptr; element = element->next)
            ReadListElement(*checker, element);
        return 0;
    }
    if (!cJSON_IsObject(root))
        return 0;
    checker->UpdateStatus(XBASIC::CUlvJson::GetStrOfObjs(root, "uuid", "").c_str(),
                          QHCloudAPI::GetServerKind(XBASIC::CUlvJson::GetStrOfObjs(root, "mode", "").c_str()),
                          QHCloudAPI::ParseStatusWord(XBASIC::CUlvJson::GetStrOfObjs(root, "status", "").c_str()), root,
                          1);
    return 0;
}

}  // namespace ULVR_LIB
