/*
 * Keeps an XSIP client session alive: login, keep-alive and reconnection, driven by state changes,
 * replies and the timer. Reaching the connected state sends a register; its reply either brings a
 * challenge, which is answered with the credentials, or the session ids and the logged-in state,
 * or it closes the worker. The timer then sends keep-alives, closes a silent session and queues a
 * new connect. The pending entry of the login ties these steps together, since a reply without one
 * is ignored.
 */
#include "app/XSIPClientWorker.h"

#include "app/XAPPConfig.h"
#include "base/TickClock.h"
#include "json/UlvJson.h"

#include <cjson/cJSON.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

using NSXPTL::CXSIPProtocol;

namespace {

// Both the pending request and the register's call id carry this number, so OnReply recognises a
// login from the response or, on a time-out without one, from the request.
constexpr int kLoginMsgId = 528;
constexpr int kKeepAliveMsgId = 600;
constexpr int kStatusUnauthorized = 401;
constexpr int kStatusOk = 200;
constexpr int kStatusForbidden = 403;
constexpr int kErrorForbidden = -99979;
// More whole seconds than this between two switches of the register method word.
constexpr std::uint64_t kMethodSwitchGapS = 4;

// The switch of the register method word after an unanswered login, shared by every client worker.
void SwitchRegisterMethod()
{
    static std::mutex lock;
    static std::uint64_t lastSwitchS = 0;
    std::lock_guard<std::mutex> hold(lock);
    const std::uint64_t nowS = OS::GetTickSeconds();
    // The word is shared, so two workers timing out together must not switch it twice and end up
    // where they began. After a switch at second 100, a call at 104 returns and one at 105
    // switches again.
    if (nowS <= lastSwitchS + kMethodSwitchGapS)
        return;
    lastSwitchS = nowS;
    PalvinPtl::SetRegisterMethod(PalvinPtl::GetRegisterMethod() == "REGISTER" ? "LOGIN" : "REGISTER");
}

// The value of key in "k1=v1&k2=v2"; 0 when absent.
int PairInt(const std::string& text, const char* key)
{
    // For "DataType=3&DataDBId=12" the first pair ends at 10 and the search goes on at 11. The
    // last pair sets start beyond the size, which ends the loop. The first match wins, and a pair
    // without "=" is skipped.
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('&', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string pair = text.substr(start, end - start);
        const std::size_t equals = pair.find('=');
        if (equals != std::string::npos && pair.compare(0, equals, key) == 0 && std::strlen(key) == equals)
            return std::atoi(pair.c_str() + equals + 1);
        start = end + 1;
    }
    return 0;
}

// Member names that hold secrets: they are never sent to a peer.
bool IsSecretName(const char* name)
{
    std::string lower = name != nullptr ? name : "";
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Matches anywhere in the name and in any case, so "UserPwd" goes, and so does a harmless
    // "Keyboard".
    for (const char* word : {"pass", "pwd", "key", "secret", "token"})
        if (lower.find(word) != std::string::npos)
            return true;
    return false;
}

void RemoveSecrets(cJSON* node)
{
    if (node == nullptr)
        return;
    cJSON* child = node->child;
    while (child != nullptr) {
        // Read before the child may be deleted. A secret name takes its whole subtree along; array
        // elements have no name and are only searched.
        cJSON* next = child->next;
        if (cJSON_IsObject(node) && IsSecretName(child->string))
            cJSON_Delete(cJSON_DetachItemViaPointer(node, child));
        else
            RemoveSecrets(child);
        child = next;
    }
}

}  // namespace

CXSIPClientWorker::CXSIPClientWorker(const char* clientType, XHandle user, const char* userName, const char* password)
    : CXSIPWorker(user, userName, password), m_clientType(clientType != nullptr ? clientType : "")
{
    m_objectId = 0;
    m_sessionId = 0;
    SetReconnectTime(0);
}

void CXSIPClientWorker::SetState(int state)
{
    CXSIPWorker::SetState(state);
    // StartLogin sets the registering state from inside this call, so the base must have stored
    // the connected state first; the other way round it would overwrite registering, and
    // OnLoginReply would ignore the answer.
    if (state == WORKER_CONNECTED)
        StartLogin();
}

void CXSIPClientWorker::StartLogin()
{
    CUlvarObject* backend = GetNetObject();
    m_session.SetLocal(m_session.LocalUserId(), "", backend != nullptr ? backend->GetLocalIP() : "",
                       backend != nullptr ? backend->GetLocalPort() : 0);
    SetState(WORKER_REGISTERING);
    XMSG* request = XMSG::NewMsgFrom(GetHandle(), kLoginMsgId);
    // The entry comes before the register because its id travels in the message.
    const int pendingId = AddPendingMsg(request, m_replyTimeoutMs, nullptr, 1);
    m_loginPendingId = pendingId;
    SendPtl(m_session.CreateRegister(m_clientType.c_str(), GetHandle(), GetUserHandle(), kLoginMsgId, 0, pendingId));
}

void CXSIPClientWorker::OnReply(XMSG* request, int result, CXSIPProtocol* response)
{
    const int msgId = response != nullptr ? response->Record().msgId : (request != nullptr ? request->id : 0);
    if (result == XBASIC::EE_PENDING_TIMEOUT && msgId == kLoginMsgId)
        SwitchRegisterMethod();
    if (msgId == kLoginMsgId) {
        OnLoginReply(request, result, response);
        return;
    }
    if (msgId == kKeepAliveMsgId)
        return;
    CXSIPWorker::OnReply(request, result, response);
}

void CXSIPClientWorker::OnLoginReply(XMSG* request, int result, CXSIPProtocol* response)
{
    // Only the answer of the login in progress counts: an answer without its pending request
    // (a peer's stray response) changes nothing.
    if (request == nullptr || m_workerState != WORKER_REGISTERING)
        return;
    const int status = response != nullptr ? response->GetStatus() : 0;
    if (result >= 0 && (status == kStatusUnauthorized || status == kStatusOk)) {
        m_lastError = 0;
        if (status == kStatusUnauthorized) {
            int code = 0;
            CXSIPProtocol* answer = m_session.AnswerChallenge(&code, response, m_userName.c_str(), m_password.c_str(),
                                                              GetHandle(), GetUserHandle(), kLoginMsgId, 0, 0);
            if (code < 0) {
                if (answer != nullptr) {
                    answer->AddRef();
                    answer->Release();
                }
                m_lastError = code;
                Close();
                SetState(WORKER_CLOSED);
                return;
            }
            if (m_regInfo.length() > 0)
                answer->SetHead("RegInfoEx", m_regInfo.c_str());
            // The state stays registering, so the next reply passes the check at the top. It needs
            // a pending entry of its own, whose id replaces the 0 given to AnswerChallenge.
            const int pendingId = AddPendingMsg(request, m_replyTimeoutMs, nullptr, 1);
            m_loginPendingId = pendingId;
            answer->SetCallIdNumbers(GetHandle(), GetUserHandle(), kLoginMsgId, 0, pendingId);
            SendPtl(answer);
            return;
        }
        // The ids are stored before the logged-in state is set, because overrides of SetState may
        // send messages that carry them. Without a body they keep their previous values.
        if (response->GetContentLength() > 0) {
            XBASIC::CUlvJson body(response->GetContent());
            m_sessionId = body.GetIntOfObjs("SessionID", 0);
            m_objectId = body.GetIntOfObjs("ObjectID", 0);
        }
        OnLoginRet(response);
        SetState(WORKER_LOGGED_IN);
        return;
    }
    // A time-out keeps its own code, a 403 becomes kErrorForbidden, and any other status, such as
    // 500, counts as a disconnection.
    m_lastError = result;
    if (result >= 0 && response != nullptr)
        m_lastError = status == kStatusForbidden ? kErrorForbidden : XBASIC::EE_DISCONNECTED;
    Close();
    SetState(WORKER_CLOSED);
}

void CXSIPClientWorker::OnLoginRet(CXSIPProtocol* response)
{
    const std::string extra = response->GetHead("LoginRetEx", "");
    if (extra.empty())
        return;
    // A key missing from a header that is present gives 0, whereas a missing header leaves both
    // values as they were.
    m_dataType = PairInt(extra, "DataType");
    m_dataDBId = PairInt(extra, "DataDBId");
    StoreIntAttr(kAttrDataDBId, m_dataDBId);
}

void CXSIPClientWorker::OnTimer(std::uint64_t nowMs)
{
    // The login's own time-out ends a login that goes unanswered and switches the register method
    // word; a reconnection first would withdraw it unanswered and the word would stay.
    if (m_workerState != WORKER_IDLE && m_workerState != WORKER_LOGGED_IN && GetServerHandle() == 0 &&
        m_reconnectMs > 0 && nowMs - m_lastReconnect > m_reconnectMs && !LoginWaiting(nowMs)) {
        m_lastReconnect = nowMs;
        Close();
        PushMsg(XMSG::NewMsg(XMSG_NET_CONNECT));
        SetState(WORKER_RECONNECT);
    }
    if (m_workerState == WORKER_LOGGED_IN) {
        // Nothing received since the last keep-alive went out, for longer than the silence limit:
        // the server is gone although the connection looks up. Closing lets the timer reconnect.
        if (m_lastRecv < m_lastKeepAlive && nowMs - m_lastKeepAlive > kSilenceMs) {
            m_lastError = XBASIC::EE_PENDING_TIMEOUT;
            Close();
            SetState(WORKER_CLOSED);
            // Restarts the interval, so the reconnection waits for m_reconnectMs instead of
            // following at once.
            m_lastReconnect = nowMs;
        } else if (nowMs - m_lastKeepAlive > m_keepAliveMs) {
            SendKeepAlive(nowMs);
        }
    }
    CXSIPWorker::OnTimer(nowMs);
}

bool CXSIPClientWorker::LoginWaiting(std::uint64_t nowMs)
{
    if (m_loginPendingId == 0 || GetPendingMsgId(m_loginPendingId) < 0)
        return false;
    // Caps the wait, counted from the last reconnection. With 5000 ms between reconnections and a
    // reply time-out of 10000 ms, a pending login holds the timer back up to 15000 ms.
    return nowMs - m_lastReconnect <= m_reconnectMs + static_cast<std::uint64_t>(m_replyTimeoutMs);
}

// Adds no pending entry, so a missing answer raises no time-out; OnTimer notices it by comparing
// m_lastKeepAlive with m_lastRecv.
void CXSIPClientWorker::SendKeepAlive(std::uint64_t nowMs)
{
    CXSIPProtocol* request = m_session.CreateRequest(GetHandle(), 0, kKeepAliveMsgId, 0, 0, "MESSAGE");
    CXSIPProtocol::SetJsonBody(request, m_objectId, m_sessionId, "Keepalive", R"({"Status":"OK"})", NSXPTL::kXSIPNoRet,
                               "");
    SendPtl(request);
    m_lastKeepAlive = nowMs;
}

void CXSIPClientWorker::ReconnectNow()
{
    // Set even when nothing is reconnected below, which also puts off the timer's next attempt.
    m_lastReconnect = OS::GetTickMs();
    if (GetServerHandle() != 0)
        return;
    Close();
    PushMsg(XMSG::NewMsg(XMSG_NET_CONNECT));
}

CXSIPProtocol* CXSIPClientWorker::OnOptions(CXSIPProtocol* request)
{
    const std::string name = request->GetName();
    if (name == "BackupConfig") {
        if (!GetXSIPPeerRights().backupConfig)
            return request->NewResponseWithParams(kStatusForbidden, "Forbidden", "", 0, 0, 0, 0);
        std::string printed;
        {
            XBASIC::CAutoLock guard;
            XBASIC::CXAPPConfig* config = XAPP_LockAppConfig(guard);
            // The secrets are removed from a deep copy, so the live configuration keeps them. If
            // the copy fails, the answer is still 200, with an empty body.
            cJSON* copy = cJSON_Duplicate(config->GetJson(""), 1);
            RemoveSecrets(copy);
            if (char* text = copy != nullptr ? cJSON_Print(copy) : nullptr) {
                printed = text;
                cJSON_free(text);
            }
            cJSON_Delete(copy);
        }
        return request->NewResponseWithParams(kStatusOk, request->GetSParam(""), printed.c_str(), 0, 0, 0, 0);
    }
    // "GetNetSharedData" reads the application data centre's shared store, and "RestoreConfig"
    // writes the data centre's application configuration: neither exists in this library.
    if (name == "GetNetSharedData")
        return request->NewResponseWithParams(404, "NOT FOUND", "", 0, 0, 0, 0);
    return nullptr;
}
