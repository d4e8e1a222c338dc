#include "app/XSIPWorker.h"

#include "app/NetDataShare.h"
#include "app/OSEx.h"
#include "app/XAPPCentre.h"
#include "app/XShareMsg.h"
#include "base/HandleCalls.h"
#include "base/TickClock.h"
#include "base/XData.h"
#include "base/FileUtils.h"
#include "base/OSUtils.h"
#include "base/WaitMsg.h"
#include "base/XLog.h"

#include <cjson/cJSON.h>

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <list>
#include <map>
#include <memory>
#include <string>

using NSXPTL::CXSIPProtocol;

namespace {

constexpr int kSendQueueLimit = 0x3200000;
constexpr int kLogNotifyTimeoutMs = 60000;
// A batch is sent before it would hold more lines than this.
constexpr int kMaxBatchedLines = 128;
// Send id of the head and pieces of a file transfer.
constexpr int kSendFileTag = -125895412;
constexpr int kSendFilePiece = 4096;
constexpr int kSendFilePieceTimeoutMs = 8000;
constexpr int kSendFileDefaultMs = 60000;
constexpr int kFileReadError = -99995;

std::atomic<bool> g_timeSync{false};
std::atomic<bool> g_backupConfig{false};

// Posts msg to the worker; when that fails, back (the caller's own message, held with one reference
// that this releases) goes to the caller with param1 -1239510. The posted message's id-handle, or
// the send error.
int PostOrReturn(XHandle caller, XHandle worker, XMSG* msg, XMSG* back)
{
    const int id = msg->GetId();
    const int result = XBASIC::SendMsg(worker, msg);
    if (result < 0) {
        back->param1 = XBASIC::EE_OBJ_NOT_EXIST;
        XBASIC::SendMsg(caller, back);
    }
    back->Release();
    return result < 0 ? result : id;
}

bool HasSender(const XMSG* msg)
{
    return msg->sender != 0 && msg->sender != XHandle::kDefault && msg->sender != -1;
}

// A page of store changes is sent once an object's rows took it past this many rows.
constexpr int kShareRowsPerPage = 2000;
// The progress of a peer's pages as the store's messages carry it.
constexpr int kSharePagesDone = 100;
constexpr int kSharePageParam1 = 99;

struct JsonDeleter {
    void operator()(cJSON* node) const { cJSON_Delete(node); }
};
using JsonPtr = std::unique_ptr<cJSON, JsonDeleter>;

// The body printed again, as the answer of a store request carries it.
std::string PrintJson(const cJSON* node)
{
    char* text = cJSON_PrintUnformatted(node);
    std::string out = text != nullptr ? text : "";
    cJSON_free(text);
    return out;
}

// The application data centre's store, reachable while guard holds the global lock; null without
// a data centre. centre, when given, gets the data centre's handle (0 without one).
XBASIC::CNetDataUser* DataCenterStore(XBASIC::CAutoLock& guard, int* centre = nullptr)
{
    IXAPPCentre* dc = XAPP_LockCentre(guard);
    if (centre != nullptr)
        *centre = dc != nullptr ? XAPP_GetCentreHandle() : 0;
    return dc != nullptr ? dc->GetDataUser() : nullptr;
}

}  // namespace

// One file going out over a worker's connection: the file, the counts and whom to tell.
class CSendFileObject : public XBASIC::IReferable {
public:
    ~CSendFileObject() override
    {
        if (reply != nullptr)
            reply->Release();
        if (file != nullptr)
            std::fclose(file);
    }

    XHandle replyHandle = 0;
    int replyId = 0;
    XMSG* reply = nullptr;
    FILE* file = nullptr;
    std::int64_t size = 0;
    std::int64_t sent = 0;
    int destroyAfter = 0;
    std::uint64_t deadline = 0;
    int lastPercent = -1;
    // Set when the transfer ended: later send results (cancelled pieces) change nothing.
    bool ended = false;
    // The bytes of the send in flight: the head's text, then each piece.
    std::string bytes;
};

SXSIPPeerRights GetXSIPPeerRights()
{
    return SXSIPPeerRights{g_timeSync.load(), g_backupConfig.load()};
}

void SetXSIPPeerRights(const SXSIPPeerRights& rights)
{
    g_timeSync.store(rights.timeSync);
    g_backupConfig.store(rights.backupConfig);
}

CXSIPWorker::CXSIPWorker(XHandle user, const char* userName, const char* password)
    : CUlvarClient(NET_TYPE_IOEVENT_TCP, 40960), m_session(""), m_lastKeepAlive(OS::GetTickMs()),
      m_lastRecv(m_lastKeepAlive), m_lastReconnect(m_lastKeepAlive), m_userName(userName != nullptr ? userName : ""),
      m_password(password != nullptr ? password : ""), m_parser(this, kMaxUnit), m_dataCenter(XAPP_GetCentreHandle())
{
    // Set here rather than posted: no message may reach the object before its constructors ran.
    SetSendBufLimits(kSendQueueLimit, 0, 0);
    // A peer's requests each make an answer: one that never reads them must not make this process
    // read and answer for ever.
    GuardSendQueue();
    SetUserHandle(user);
}

CXSIPWorker::~CXSIPWorker() = default;

int CXSIPWorker::GetIntAttr(int key, int def)
{
    // Every loss of the connection sets the worker state to 2 or 0, so states 3 to 5 imply a
    // connection; the attribute is read on other threads, which may not read the connection.
    if (key == kAttrWorkerState) {
        const int state = m_workerState.load();
        return state >= WORKER_CONNECTED ? state : WORKER_CLOSED;
    }
    return CUlvarClient::GetIntAttr(key, def);
}

int CXSIPWorker::OnMsg(XMSG* msg)
{
    switch (msg->id) {
    case XMSG_NET_DISCONNECT:
    case EMSG_TO_EXIT_APP:
        CloseAndDetach();
        return 0;
    case XBASIC::XMSG_SHARE_CHANGES:
        OnShareChanges(msg);
        return 0;
    case XBASIC::XMSG_SHARE_EVENTS:
        OnShareEvents(msg);
        return 0;
    case XMSG_XSIP_XMSG_REQUEST:
        OnXmsgRequest(msg);
        return 0;
    case XMSG_XSIP_JSON_REQUEST:
        OnJsonRequest(msg);
        return 0;
    case XMSG_XSIP_SEND_PREPARED:
        if (auto* prepared = dynamic_cast<CXSIPProtocol*>(msg->pObject))
            SendPtl(prepared);
        return 0;
    case XMSG_XSIP_PREPARED_REQUEST:
        OnPreparedRequest(msg);
        return 0;
    case XMSG_XSIP_LOG_LEVEL:
        OnLogLevel(msg);
        return 0;
    case XMSG_XSIP_LOG_LINE:
        OnLogLine(msg);
        return 0;
    case XMSG_XSIP_SEND_FILE:
        OnSendFileRequest(msg);
        return 0;
    default:
        return CUlvarClient::OnMsg(msg);
    }
}

int CXSIPWorker::ReplyMsgEx(XMSG* msg, int param1, int, int, const char*, const void*, XData*)
{
    OnReply(msg, param1, nullptr);
    return 0;
}

void CXSIPWorker::OnReply(XMSG* request, int result, CXSIPProtocol* response)
{
    if (request == nullptr)
        return;
    if (response == nullptr) {
        CUlvarClient::ReplyMsgEx(request, result, 0, 0, "", nullptr, nullptr);
        return;
    }
    const char* body = response->GetContent();
    const int length = response->GetContentLength();
    CUlvarClient::ReplyMsgEx(request, result, length > 0 ? length : 0, 0, response->GetName(), body, nullptr);
}

void CXSIPWorker::SetState(int state)
{
    if (state == WORKER_CLOSED || state == WORKER_CONNECTED)
        m_parser.Reset();
    if (state == WORKER_CONNECTED) {
        WithdrawOwnRequests();
        // A peer on a new connection cannot answer notices sent on an earlier one.
        m_sentEvents.clear();
    }
    if (state == WORKER_LOGGED_IN) {
        m_lastKeepAlive = OS::GetTickMs();
        m_lastRecv = m_lastKeepAlive;
    }
    m_workerState = state;
}

void CXSIPWorker::WithdrawOwnRequests()
{
    while (XBASIC::IReferable* request = RemovePendingMsgs(0, 1, 0, 0, GetHandle(), nullptr))
        request->Release();
}

int CXSIPWorker::OnConnect(int result)
{
    if (result < 0)
        m_lastError = result;
    SetState(result >= 0 ? WORKER_CONNECTED : WORKER_CLOSED);
    return 0;
}

int CXSIPWorker::OnDisConnect(int error)
{
    if (error < 0)
        m_lastError = error;
    // What was queued answers a peer that is gone; a new connection is a new session.
    CancelQueued();
    SetState(WORKER_CLOSED);
    return 0;
}

int CXSIPWorker::OnReady()
{
    SetState(WORKER_CONNECTED);
    return 0;
}

int CXSIPWorker::OnRecvData(const char* data, int length)
{
    m_lastRecv = OS::GetTickMs();
    m_parser.InputData(data, length);
    return 0;
}

int CXSIPWorker::OnSendResult(int result, XBASIC::IReferable* object, int sendId)
{
    if (sendId == kSendFileTag) {
        if (auto* transfer = dynamic_cast<CSendFileObject*>(object))
            ContinueTransfer(transfer, result);
    }
    return 0;
}

void CXSIPWorker::SendFile(XHandle replyHandle, XMSG* reply, NSXPTL::CHttpPtl* head, const char* path, int destroyAfter,
                           int timeoutMs)
{
    auto* transfer = new CSendFileObject;
    transfer->AddRef();
    if (reply != nullptr && XBASIC::IsObjExist(replyHandle)) {
        transfer->replyHandle = replyHandle;
        reply->AddRef();
        transfer->reply = reply;
        transfer->replyId = reply->id;
    }
    transfer->destroyAfter = destroyAfter;
    transfer->deadline = OS::GetTickMs() + static_cast<std::uint64_t>(timeoutMs > 0 ? timeoutMs : kSendFileDefaultMs);
    if (head == nullptr) {
        EndTransfer(transfer, XBASIC::EE_BAD_PARAM);
        transfer->Release();
        return;
    }
    transfer->file = path != nullptr && *path != '\0' ? OS::FOpenNative(path, "rb") : nullptr;
    if (transfer->file != nullptr && std::fseek(transfer->file, 0, SEEK_END) == 0) {
        const long long size = ftello(transfer->file);
        transfer->size = size > 0 ? size : 0;
        std::fseek(transfer->file, 0, SEEK_SET);
    }
    head->SetHeadFormat(24, "Content-Length", "%" PRId64, transfer->size);
    int length = 0;
    const char* text = head->ToString(&length);
    transfer->bytes.assign(text != nullptr ? text : "", length > 0 ? static_cast<std::size_t>(length) : 0);
    // The queued item holds the transfer; its result continues the transfer (OnSendResult).
    Send(transfer, transfer->bytes.data(), static_cast<int>(transfer->bytes.size()), 0, kSendFileTag,
         kSendFilePieceTimeoutMs);
    transfer->Release();
}

void CXSIPWorker::ContinueTransfer(CSendFileObject* transfer, int result)
{
    if (transfer->ended)
        return;
    if (result < 0) {
        // A piece that did not go out: the peer can no longer tell file bytes from messages.
        EndTransfer(transfer, result);
        return;
    }
    if (transfer->file == nullptr) {
        // No file to read: the peer was told of an empty body, the requester of the failure.
        EndTransfer(transfer, kFileReadError);
        return;
    }
    if (OS::GetTickMs() > transfer->deadline) {
        EndTransfer(transfer, XBASIC::EE_PENDING_TIMEOUT);
        return;
    }
    if (transfer->reply != nullptr && transfer->size > 0) {
        const int percent = static_cast<int>(transfer->sent * 100 / transfer->size);
        if (percent != transfer->lastPercent) {
            transfer->lastPercent = percent;
            XMSG* progress = XMSG::NewCopyOf(transfer->reply);
            progress->id = XMSG_XSIP_SEND_FILE_PROGRESS;
            progress->param1 = percent;
            XBASIC::SendMsg(transfer->replyHandle, progress);
        }
    }
    // Never more than the announced size, also when the file grew meanwhile.
    const std::int64_t left = transfer->size - transfer->sent;
    if (left <= 0) {
        EndTransfer(transfer, 0);
        return;
    }
    transfer->bytes.resize(static_cast<std::size_t>(left < kSendFilePiece ? left : kSendFilePiece));
    const std::size_t got = std::fread(&transfer->bytes[0], 1, transfer->bytes.size(), transfer->file);
    if (got == 0) {
        EndTransfer(transfer, kFileReadError);
        return;
    }
    transfer->bytes.resize(got);
    transfer->sent += static_cast<std::int64_t>(got);
    Send(transfer, transfer->bytes.data(), static_cast<int>(got), 0, kSendFileTag, kSendFilePieceTimeoutMs);
}

void CXSIPWorker::EndTransfer(CSendFileObject* transfer, int result)
{
    transfer->ended = true;
    if (transfer->file != nullptr) {
        std::fclose(transfer->file);
        transfer->file = nullptr;
    }
    if (transfer->reply != nullptr) {
        XMSG* reply = transfer->reply;
        transfer->reply = nullptr;
        reply->id = transfer->replyId;
        reply->param1 = result;
        XBASIC::SendMsg(transfer->replyHandle, reply);
        reply->Release();
    }
    if (result < 0 && transfer->sent < transfer->size && GetState() != STATE_IDLE) {
        Close();
        OnDisConnect(result);
    }
    if (transfer->destroyAfter != 0)
        DestroySelf();
}

void CXSIPWorker::OnSendFileRequest(XMSG* msg)
{
    // The inner message is the reply; the object it carries is the head the file goes behind.
    auto* inner = dynamic_cast<XMSG*>(msg->pObject);
    if (inner == nullptr)
        return;
    SendFile(msg->sender, inner, dynamic_cast<NSXPTL::CHttpPtl*>(inner->pObject), inner->GetStr(), inner->param1,
             inner->param3);
}

void CXSIPWorker::OnTimer(std::uint64_t nowMs)
{
    FlushLogBatch();
    CUlvarClient::OnTimer(nowMs);
}

void CXSIPWorker::CloseAndDetach()
{
    Close();
    XBASIC::CAutoLock guard;
    if (IXAPPCentre* dc = XAPP_LockCentre(guard))
        dc->DelFunObjects(GetHandle());
}

void CXSIPWorker::Stop()
{
    m_workerState = WORKER_IDLE;
    if (GetState() != STATE_IDLE)
        Close();
}

int CXSIPWorker::OnXSIPError(NSXPTL::CXSIPPtlParser*, int, int)
{
    Close();
    OnDisConnect(-99980);
    return 0;
}

int CXSIPWorker::OnXSIPPacket(NSXPTL::CXSIPPtlParser*, CXSIPProtocol* msg)
{
    int session = 0;
    const int type = m_session.GetMsgType(msg, &session);
    if (CXSIPProtocol* answer = Dispatch(type, msg))
        SendPtl(answer);
    return 0;
}

int CXSIPWorker::OnXSIPResponse(NSXPTL::CXSIPPtlParser*, CXSIPProtocol* msg)
{
    const int pendingId = msg->Record().pendingReplyId;
    OnShareResponse(msg);
    if (pendingId == 0) {
        OnReply(nullptr, msg->GetRet(), msg);
        return 0;
    }
    // Only this worker's own pending requests can be named: another object's id finds nothing here.
    XBASIC::IReferable* taken = TakePendingMsg(pendingId);
    if (taken == nullptr)
        return 0;
    if (auto* request = dynamic_cast<XMSG*>(taken))
        OnReply(request, msg->GetRet(), msg);
    taken->Release();
    return 0;
}

CXSIPProtocol* CXSIPWorker::Dispatch(int msgType, CXSIPProtocol* request)
{
    switch (msgType) {
    case 506:
        return OnOptions(request);
    case 514:
        return OnSetParameter(request);
    case 529:
        // A peer's "LogNotify" batch goes to the data centre (none: it is taken all the same).
        if (request->Record().msgId == XMSG_XSIP_LOG_NOTIFY) {
            SendIfSet(m_dataCenter,
                      XMSG::NewMsgFrom(GetHandle(), XMSG_XSIP_LOG_NOTIFY, 0, 0, 0, nullptr, request->GetContent()));
            return request->NewResponse(200, "OK");
        }
        return nullptr;
    case NSXPTL::XSIP_NET_SHARE_DATA:
        return OnNetShareData(request);
    case NSXPTL::XSIP_NET_SHARE_NOTIFY:
        return OnNetShareNotify(request);
    default:
        return nullptr;
    }
}

CXSIPProtocol* CXSIPWorker::OnOptions(CXSIPProtocol*)
{
    return nullptr;
}

CXSIPProtocol* CXSIPWorker::OnSetParameter(CXSIPProtocol* request)
{
    const std::string name = request->GetName();
    if (name == "SysTimeSync") {
        if (!GetXSIPPeerRights().timeSync)
            return request->NewResponseWithParams(-2, "Refused", "", 0, 0, 0, 0);
        const int result = OS::SetLocalTimeFromText(request->GetSParam(""), request->GetNParam1(0));
        return request->NewResponseWithParams(result, result >= 0 ? "OK" : "Failed", "", 0, 0, 0, 0);
    }
    if (name == "SetLogLevel") {
        const int level = request->GetNParam1(0);
        XB_LogSetUser(0, level);
        SendIfSet(m_dataCenter, XMSG::NewMsgFrom(GetHandle(), XMSG_XSIP_LOG_LEVEL, level));
        return request->NewResponse(200, "OK");
    }
    return nullptr;
}

int CXSIPWorker::SendPtl(CXSIPProtocol* msg, int timeoutMs)
{
    // The queue keeps a copy of the text: the message itself holds several times its text (its
    // parsed head, record and body), which a queue of answers would hold until the peer reads.
    msg->AddRef();
    int length = 0;
    const char* text = msg->ToString(&length);
    const int result = SendCopy(text, length, 0, -1, timeoutMs);
    msg->Release();
    return result;
}

int CXSIPWorker::SendMsgAsXsip(XMSG* msg, const char* name, int timeoutMs, const char* method)
{
    msg->AddRef();
    int pendingId = 0;
    if (timeoutMs > 0 && HasSender(msg))
        pendingId = AddPendingMsg(msg, timeoutMs, nullptr, 1);
    CXSIPProtocol* request = CreateXmsgRequest(msg->id, name, msg->GetStr(), msg->param1, msg->param2, msg->param3,
                                               msg->reserved, msg->param4, pendingId, method);
    msg->Release();
    return SendPtl(request);
}

CXSIPProtocol* CXSIPWorker::CreateXmsgRequest(int msgId, const char* name, const char* sParam, int nParam1, int nParam2,
                                              int nParam3, int lParam, int fourth, int pendingId, const char* method)
{
    CXSIPProtocol* request = m_session.CreateRequest(GetHandle(), m_sessionId, msgId, fourth, pendingId, method);
    request->SetJsonXmsg(GetHandle(), m_sessionId, name, sParam, nParam1, nParam2, nParam3, lParam);
    return request;
}

void CXSIPWorker::OnXmsgRequest(XMSG* msg)
{
    auto* inner = dynamic_cast<XMSG*>(msg->pObject);
    if (inner == nullptr)
        return;
    inner->AddRef();
    const std::string name = msg->GetStr();
    const std::string sParam = inner->GetStr();
    // The reply carries the request's name; set before the message is shared as a pending request.
    inner->SetStr(name.c_str());
    int pendingId = 0;
    if (HasSender(inner))
        pendingId = AddPendingMsg(inner, ClampTimeout(msg->param3), nullptr, 1);
    SendPtl(CreateXmsgRequest(inner->id, name.c_str(), sParam.c_str(), inner->param1, inner->param2, inner->param3,
                              inner->reserved, inner->param4, pendingId,
                              NSXPTL::CXSIPPtlUser::MethodName(msg->param2)));
    inner->Release();
}

void CXSIPWorker::OnJsonRequest(XMSG* msg)
{
    int pendingId = 0;
    int msgId = msg->param1;
    if (msg->param3 > 0 && HasSender(msg)) {
        XMSG* pending = XMSG::NewCopyOf(msg);
        pending->id = msgId;
        pending->param1 = 0;
        pendingId = AddPendingMsg(pending, ClampTimeout(msg->param3), nullptr, 1);
    }
    CXSIPProtocol* request = m_session.CreateRequest(GetHandle(), m_sessionId, msgId, msg->param4, pendingId,
                                                     NSXPTL::CXSIPPtlUser::MethodName(msg->param2));
    if (msg->reserved != 0)
        request->SetHeadInt("OptionObjectId", msg->reserved);
    const auto* body = dynamic_cast<const XData*>(msg->pObject);
    CXSIPProtocol::SetJsonBody(request, GetHandle(), m_sessionId, msg->GetStr(), body != nullptr ? body->Data() : "",
                               NSXPTL::kXSIPNoRet, "");
    SendPtl(request);
}

void CXSIPWorker::OnPreparedRequest(XMSG* msg)
{
    auto* prepared = dynamic_cast<CXSIPProtocol*>(msg->pObject);
    if (prepared == nullptr)
        return;
    prepared->AddRef();
    if (msg->param3 > 0 && HasSender(msg)) {
        XMSG* pending = XMSG::NewCopyOf(msg);
        pending->id = msg->param1;
        pending->param1 = 0;
        pending->SetObject(nullptr);
        // The posted message itself times the request out, so the request is kept under the
        // posted message's id-handle: the number its builder wrote into the prepared Call-ID
        // before posting (PostPreparedRequest), which the peer's answer carries back.
        msg->SetObject(nullptr);
        AddPendingMsg(pending, ClampTimeout(msg->param3), msg, 1);
    }
    SendPtl(prepared);
    prepared->Release();
}

void CXSIPWorker::OnLogLevel(XMSG* msg)
{
    if (msg->sender == GetHandle())
        return;
    CXSIPProtocol* request =
        m_session.CreateRequest(GetHandle(), m_sessionId, XMSG_XSIP_LOG_LEVEL, 0, 0, "SET_PARAMETER");
    request->SetJsonXmsg(GetHandle(), m_sessionId, "SetLogLevel", "", msg->param1, 0, 0, 0);
    SendPtl(request);
}

void CXSIPWorker::OnLogLine(XMSG* msg)
{
    if (m_logBatchCount > kMaxBatchedLines)
        FlushLogBatch();
    if (m_logBatchCount > 0)
        m_logBatch += ',';
    m_logBatch += msg->GetStr();
    ++m_logBatchCount;
}

void CXSIPWorker::FlushLogBatch()
{
    if (m_logBatchCount <= 0)
        return;
    m_logBatch += ']';
    CXSIPProtocol* request = m_session.CreateRequest(GetHandle(), GetHandle(), XMSG_XSIP_LOG_NOTIFY, 0, 0, "MESSAGE");
    CXSIPProtocol::SetJsonBody(request, GetHandle(), m_sessionId, "LogNotify", m_logBatch.c_str(), NSXPTL::kXSIPNoRet,
                               "");
    m_logBatch = "[";
    m_logBatchCount = 0;
    SendPtl(request, kLogNotifyTimeoutMs);
}

int CXSIPWorker::ClampTimeout(int timeoutMs)
{
    if (timeoutMs <= 100)
        return 5000;
    return timeoutMs > 100000 ? 100000 : timeoutMs;
}

int CXSIPWorker::PostXmsgRequest(XHandle caller, XHandle worker, const char* name, int msgId, int param1, int param2,
                                 int param3, const char* sParam, int lParam, int timeoutMs, int param4, int method)
{
    XMSG* inner = XMSG::NewMsgFrom(caller, msgId, param1, param2, param3, nullptr, sParam, nullptr, param4);
    inner->reserved = lParam;
    inner->AddRef();
    return PostOrReturn(caller, worker,
                        XMSG::NewMsg(XMSG_XSIP_XMSG_REQUEST, 0, method, timeoutMs, nullptr, name, inner), inner);
}

int CXSIPWorker::PostJsonRequest(XHandle caller, XHandle worker, const char* name, int msgId, const char* body,
                                 int timeoutMs, int param4, int method, int optionObjectId)
{
    const char* text = body != nullptr ? body : "";
    XMSG* msg =
        XMSG::NewMsgFrom(caller, XMSG_XSIP_JSON_REQUEST, msgId, method, timeoutMs, nullptr, name,
                         new XData(text, static_cast<int>(std::char_traits<char>::length(text)) + 1, 1), param4);
    msg->reserved = optionObjectId;
    msg->AddRef();
    return PostOrReturn(caller, worker, msg, msg);
}

int CXSIPWorker::PostPreparedRequest(XHandle caller, XHandle worker, int msgId, CXSIPProtocol* prepared, int timeoutMs,
                                     int param4)
{
    if (prepared == nullptr)
        return XBASIC::EE_BAD_PARAM;
    XMSG* msg =
        XMSG::NewMsgFrom(caller, XMSG_XSIP_PREPARED_REQUEST, msgId, 0, timeoutMs, nullptr, nullptr, prepared, param4);
    msg->AddRef();
    // The answer is matched by the Call-ID's pending-reply number; the worker keeps the request
    // under this message's id-handle, known here before the message leaves the caller.
    if (timeoutMs > 0 && HasSender(msg))
        prepared->Record().pendingReplyId = msg->GetId();
    return PostOrReturn(caller, worker, msg, msg);
}

int CXSIPWorker::PostSendFileRequest(XHandle caller, XHandle worker, int msgId, XBASIC::IReferable* data,
                                     const char* path, int destroyAfter, int timeoutMs, int param4)
{
    XMSG* inner = XMSG::NewMsgFrom(worker, msgId, destroyAfter, 0, timeoutMs, nullptr, path, data, param4);
    inner->AddRef();
    return PostOrReturn(caller, worker, XMSG::NewMsgFrom(caller, XMSG_XSIP_SEND_FILE, 0, 0, 0, nullptr, nullptr, inner),
                        inner);
}

namespace {

// Posts through post with a wait object as the caller and waits for the answer with waitId (-1:
// any) for waitMs; the answer with one reference, or null.
template <typename Post>
XMSG* PostAndWait(const Post& post, int waitMs, int waitId)
{
    XBASIC::SWaitObj* wait = XBASIC::CreateWaitObj();
    if (wait == nullptr)
        return nullptr;
    post(wait->handle);
    return XBASIC::WaitReply(wait, waitMs, waitId);
}

// The answer of a pending request comes at its time-out at the latest: the wait lasts a little longer.
constexpr int kWaitMarginMs = 1000;

}  // namespace

XMSG* CXSIPWorker::SendXmsgRequestAndWait(XHandle worker, const char* name, int msgId, int param1, int param2,
                                          int param3, const char* sParam, int lParam, int timeoutMs, int method)
{
    return PostAndWait(
        [&](XHandle caller) {
            PostXmsgRequest(caller, worker, name, msgId, param1, param2, param3, sParam, lParam, timeoutMs, 0, method);
        },
        ClampTimeout(timeoutMs) + kWaitMarginMs, -1);
}

XMSG* CXSIPWorker::SendJsonRequestAndWait(XHandle worker, const char* name, int msgId, const char* body, int timeoutMs,
                                          int method, int optionObjectId)
{
    return PostAndWait(
        [&](XHandle caller) {
            PostJsonRequest(caller, worker, name, msgId, body, timeoutMs, 0, method, optionObjectId);
        },
        ClampTimeout(timeoutMs) + kWaitMarginMs, -1);
}

XMSG* CXSIPWorker::SendPreparedRequestAndWait(XHandle worker, int msgId, CXSIPProtocol* prepared, int timeoutMs)
{
    return PostAndWait([&](XHandle caller) { PostPreparedRequest(caller, worker, msgId, prepared, timeoutMs, 0); },
                       ClampTimeout(timeoutMs) + kWaitMarginMs, -1);
}

XMSG* CXSIPWorker::SendFileAndWait(XHandle worker, int msgId, XBASIC::IReferable* data, const char* path,
                                   int destroyAfter, int timeoutMs)
{
    // Waits for the result's id: the progress messages (619) come before it.
    const int transferMs = timeoutMs > 0 ? timeoutMs : kSendFileDefaultMs;
    return PostAndWait(
        [&](XHandle caller) { PostSendFileRequest(caller, worker, msgId, data, path, destroyAfter, timeoutMs, 0); },
        transferMs + kSendFilePieceTimeoutMs + kWaitMarginMs, msgId);
}

int CXSIPWorker::SendIfSet(int handle, XMSG* msg)
{
    if (handle == 0 || handle == XHandle::kDefault) {
        msg->AddRef();
        msg->Release();
        return XBASIC::EE_OBJ_NOT_EXIST;
    }
    return XBASIC::SendMsg(handle, msg);
}

int CXSIPWorker::UpdateShareData(XBASIC::CNetDataShare* store, int type, int id, const char* key, const char* value,
                                 int delay)
{
    return store->UpdateDataByNet(GetHandle(), type, id, key, value, delay, 1);
}

void CXSIPWorker::OnShareChanges(XMSG* msg)
{
    const auto* changes = dynamic_cast<const XBASIC::XShareMsg*>(msg->pObject);
    if (changes == nullptr || changes->IsEmpty())
        return;
    const int total = changes->Count();
    int sent = 0;
    JsonPtr page(cJSON_CreateObject());
    cJSON* rows = cJSON_AddArrayToObject(page.get(), "NetShareData");
    int inPage = 0;
    for (const auto& [type, objects] : changes->GetChanges()) {
        for (const auto& [id, keys] : objects) {
            for (const auto& [index, item] : keys) {
                cJSON* row = cJSON_CreateObject();
                cJSON_AddNumberToObject(row, "Type", type);
                cJSON_AddNumberToObject(row, "Id", id);
                cJSON_AddNumberToObject(row, "Index", index);
                cJSON_AddStringToObject(row, "Key", item.key.c_str());
                cJSON_AddStringToObject(row, "Value", item.value.c_str());
                cJSON_AddNumberToObject(row, "Seq", item.sequence);
                cJSON_AddItemToArray(rows, row);
                ++inPage;
            }
            // An object's rows stay on one page.
            if (inPage > kShareRowsPerPage) {
                SendShareDataPage(page.get(), sent, total);
                sent += inPage;
                inPage = 0;
                page.reset(cJSON_CreateObject());
                rows = cJSON_AddArrayToObject(page.get(), "NetShareData");
            }
        }
    }
    if (inPage > 0)
        SendShareDataPage(page.get(), sent, total);
}

void CXSIPWorker::SendShareDataPage(cJSON* page, int start, int total)
{
    cJSON_AddStringToObject(page, "Name", "NetShareData");
    cJSON_AddStringToObject(page, "SessionID", "");
    cJSON_AddStringToObject(page, "ObjectID", "");
    CXSIPProtocol* request =
        m_session.CreateRequest(GetHandle(), m_sessionId, NSXPTL::XSIP_NET_SHARE_DATA, 0, 0, "MESSAGE");
    CXSIPProtocol::SetJsonBody(request, GetHandle(), m_sessionId, "NetShareData", PrintJson(page).c_str(),
                               NSXPTL::kXSIPNoRet, "");
    request->SetHeadInt("StartIndex", start);
    request->SetHeadInt("TotalCount", total);
    SendPtl(request);
}

void CXSIPWorker::OnShareEvents(XMSG* msg)
{
    std::map<int, XBASIC::SShareEvent> events;
    int centre = 0;
    {
        XBASIC::CAutoLock guard;
        XBASIC::CNetDataUser* store = DataCenterStore(guard, &centre);
        if (store == nullptr)
            return;
        store->FetchEvents(GetHandle(), events, msg->param1);
    }
    if (events.empty())
        return;
    if (centre != m_sentEventsCentre) {
        m_sentEvents.clear();
        m_sentEventsCentre = centre;
    }
    for (const auto& sent : events)
        m_sentEvents.insert(sent.first);
    JsonPtr rows(cJSON_CreateArray());
    for (const auto& [eventId, event] : events) {
        cJSON* row = cJSON_CreateObject();
        cJSON_AddNumberToObject(row, "Type", event.kind);
        cJSON_AddNumberToObject(row, "DataType", event.dataType);
        cJSON_AddNumberToObject(row, "ObjId", event.objectId);
        cJSON_AddNumberToObject(row, "Index", eventId);
        if (event.text.c_str()[0] != '\0')
            cJSON_AddStringToObject(row, "sParam", event.text.c_str());
        cJSON_AddItemToArray(rows.get(), row);
    }
    CXSIPProtocol* request =
        m_session.CreateRequest(GetHandle(), m_sessionId, NSXPTL::XSIP_NET_SHARE_NOTIFY, 0, 0, "MESSAGE");
    CXSIPProtocol::SetJsonBody(request, GetHandle(), m_sessionId, "NetShareNotify", PrintJson(rows.get()).c_str(),
                               NSXPTL::kXSIPNoRet, "");
    SendPtl(request);
}

CXSIPProtocol* CXSIPWorker::OnNetShareData(CXSIPProtocol* request)
{
    const char* content = request->GetContent();
    JsonPtr body(cJSON_Parse(content != nullptr ? content : ""));
    const cJSON* rows = cJSON_GetObjectItemCaseSensitive(body.get(), "NetShareData");
    if (!cJSON_IsArray(rows) || cJSON_GetArraySize(rows) < 1)
        return nullptr;
    const int start = request->GetHeadInt("StartIndex", 0);
    const int total = request->GetHeadInt("TotalCount", 0);
    int ret = 0;
    {
        XBASIC::CAutoLock guard;
        XBASIC::CNetDataUser* store = DataCenterStore(guard);
        if (store == nullptr) {
            // Nothing to write into: the peer learns that its rows were not kept.
            ret = XBASIC::EE_OBJ_NOT_EXIST;
        } else {
            const int owner = store->GetOwnerHandle();
            const auto progress = [&](int percent) {
                SendIfSet(owner,
                          XMSG::NewMsgFrom(GetHandle(), XBASIC::XMSG_SHARE_KEY_WRITTEN, kSharePageParam1,
                                           XHandle::kDefault, percent));
                const int user = GetUserHandle();
                if (user != 0 && user != XHandle::kDefault && user != owner &&
                    SendIfSet(user,
                              XMSG::NewMsgFrom(GetHandle(), XBASIC::XMSG_SHARE_KEY_WRITTEN, kSharePageParam1,
                                               XHandle::kDefault, percent)) == XBASIC::EE_OBJ_NOT_EXIST)
                    SetUserHandle(0);
            };
            // A start the peer gives below 0 or past its total still reads as a percent.
            const long long percent = total > 0 && start > 0 ? static_cast<long long>(start) * 100 / total : 0;
            progress(static_cast<int>(percent > 99 ? 99 : percent));
            const int count = cJSON_GetArraySize(rows);
            const cJSON* row = nullptr;
            cJSON_ArrayForEach(row, rows)
            {
                const cJSON* type = cJSON_GetObjectItemCaseSensitive(row, "Type");
                const cJSON* id = cJSON_GetObjectItemCaseSensitive(row, "Id");
                const cJSON* key = cJSON_GetObjectItemCaseSensitive(row, "Key");
                const cJSON* value = cJSON_GetObjectItemCaseSensitive(row, "Value");
                if (!cJSON_IsNumber(type) || !cJSON_IsNumber(id) || !cJSON_IsString(key) || !cJSON_IsString(value))
                    continue;
                // A row the store refuses leaves it unchanged and tells the peer (the other rows
                // are written all the same).
                if (UpdateShareData(store, type->valueint, id->valueint, key->valuestring, value->valuestring, 1) ==
                    XBASIC::EE_SHARE_REFUSED)
                    ret = XBASIC::EE_SHARE_REFUSED;
            }
            if (static_cast<long long>(count) + start >= total)
                progress(kSharePagesDone);
        }
    }
    CXSIPProtocol* answer = request->NewResponse(0, "");
    CXSIPProtocol::SetJsonBody(answer, GetHandle(), m_sessionId, "NetShareData", PrintJson(body.get()).c_str(), ret,
                               "");
    return answer;
}

CXSIPProtocol* CXSIPWorker::OnNetShareNotify(CXSIPProtocol* request)
{
    const char* content = request->GetContent();
    JsonPtr body(cJSON_Parse(content != nullptr ? content : ""));
    const cJSON* rows = cJSON_GetObjectItemCaseSensitive(body.get(), "NetShareNotify");
    if (!cJSON_IsArray(rows))
        return nullptr;
    const int user = GetUserHandle();
    const cJSON* row = nullptr;
    cJSON_ArrayForEach(row, rows)
    {
        const cJSON* kind = cJSON_GetObjectItemCaseSensitive(row, "Type");
        const cJSON* dataType = cJSON_GetObjectItemCaseSensitive(row, "DataType");
        const cJSON* objId = cJSON_GetObjectItemCaseSensitive(row, "ObjId");
        if (!cJSON_IsNumber(kind) || !cJSON_IsNumber(dataType) || !cJSON_IsNumber(objId))
            continue;
        const cJSON* text = cJSON_GetObjectItemCaseSensitive(row, "sParam");
        // Without a user there is nobody to tell, and nothing is taken for gone.
        if (user == 0 || user == XHandle::kDefault)
            continue;
        const int sent =
            XBASIC::SendMsg(user,
                            XMSG::NewMsgFrom(GetHandle(), XMSG_NET_DATA_CHANGED, kind->valueint, dataType->valueint,
                                             objId->valueint, nullptr, cJSON_IsString(text) ? text->valuestring : ""));
        if (sent == XBASIC::EE_OBJ_NOT_EXIST && kind->valueint == 2) {
            XBASIC::CAutoLock guard;
            if (XBASIC::CNetDataUser* store = DataCenterStore(guard))
                store->RemoveData(dataType->valueint, objId->valueint, 0);
        }
    }
    CXSIPProtocol* answer = request->NewResponse(0, "");
    CXSIPProtocol::SetJsonBody(answer, GetHandle(), m_sessionId, "NetShareNotify", PrintJson(body.get()).c_str(), 0,
                               "");
    return answer;
}

void CXSIPWorker::OnShareResponse(CXSIPProtocol* response)
{
    const int msgId = response->Record().msgId;
    if (msgId != NSXPTL::XSIP_NET_SHARE_DATA && msgId != NSXPTL::XSIP_NET_SHARE_NOTIFY)
        return;
    if (response->GetRet() < 0)
        return;
    const char* content = response->GetContent();
    JsonPtr body(cJSON_Parse(content != nullptr ? content : ""));
    const bool data = msgId == NSXPTL::XSIP_NET_SHARE_DATA;
    const cJSON* rows = cJSON_GetObjectItemCaseSensitive(body.get(), data ? "NetShareData" : "NetShareNotify");
    if (!cJSON_IsArray(rows))
        return;
    XBASIC::CAutoLock guard;
    int centre = 0;
    XBASIC::CNetDataUser* store = DataCenterStore(guard, &centre);
    if (store == nullptr)
        return;
    if (data) {
        store->OnShareDataReply(GetHandle(), rows);
        return;
    }
    // The store's event ids are shared by all its receivers: the peer acknowledges only what it
    // was sent from this store, never another receiver's events or those of a later store.
    if (centre != m_sentEventsCentre)
        return;
    std::list<int> acked;
    const cJSON* row = nullptr;
    cJSON_ArrayForEach(row, rows)
    {
        const cJSON* index = cJSON_GetObjectItemCaseSensitive(row, "Index");
        if (cJSON_IsNumber(index) && m_sentEvents.erase(index->valueint) == 1)
            acked.push_back(index->valueint);
    }
    store->AckEvents(acked);
}
