#include "app/XManagerClient.h"

#include "app/XAPPCentre.h"
#include "base/OSUtils.h"
#include "base/XMSG.h"
#include "net/UlvarClient.h"

#include <cjson/cJSON.h>

CXManagerClient::CXManagerClient(XHandle owner, int port) : CXSIPClientWorker("XManagerClient", owner, "", "")
{
    PushMsg(XMSG::NewMsg(XMSG_NET_CONNECT, port, 0, 0, nullptr, "127.0.0.1"));
}

void CXManagerClient::SetState(int state)
{
    if (state == WORKER_LOGGED_IN)
        SendRegistration();
    CXSIPClientWorker::SetState(state);
}

// Without an application centre the three texts stay empty and the message is still sent. The
// centre's lock covers only the copying, so printing and sending run without it.
void CXManagerClient::SendRegistration()
{
    OS::SZString appId;
    OS::SZString runId;
    OS::SZString name;
    {
        XBASIC::CAutoLock guard;
        if (const IXAPPCentre* center = XAPP_LockCentre(guard)) {
            appId = center->GetText(XAPP_TEXT_APPID);
            runId = center->GetText(XAPP_TEXT_RUNID);
            name = center->GetText(XAPP_TEXT_NAME);
        }
    }
    OS::SZString modulePath;
    OS::GetModulePath(modulePath);
    cJSON* info = cJSON_CreateObject();
    cJSON_AddStringToObject(info, "AppID", appId.c_str());
    cJSON_AddStringToObject(info, "RunID", runId.c_str());
    cJSON_AddStringToObject(info, "FullName", modulePath.c_str());
    cJSON_AddStringToObject(info, "Name", name.c_str());
    if (char* printed = cJSON_Print(info)) {
        NSXPTL::CXSIPProtocol* request = m_session.CreateRequest(GetHandle(), m_sessionId, 0, 0, 0, "MESSAGE");
        NSXPTL::CXSIPProtocol::SetJsonBody(request, GetHandle(), m_sessionId, "RegisterInfoEx", printed,
                                           NSXPTL::kXSIPNoRet, "");
        SendPtl(request);
        cJSON_free(printed);
    }
    cJSON_Delete(info);
}
