#include "net/XHttpTalker.h"

#include "base/HandleCalls.h"
#include "base/PictureFile.h"
#include "base/TickClock.h"
#include "base/WaitMsg.h"
#include "base/XLog.h"
#include "base/XMsgWindow.h"
#include "net/SKTConnect.h"
#include "net/XTCP.h"
#include "platform/sys/clock.h"
#include "proto/FormData.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

using NSXPTL::CHttpPtl;

namespace {

std::atomic<std::int64_t>& MaxBody()
{
    static std::atomic<std::int64_t> bytes{CXHttpTalker::kDefaultMaxBody};
    return bytes;
}

// The talkers at work, each under the number of its entry, so that the layer's stop can end them:
// from the start of its thread, or for a synchronous talk from the request to start it (which may
// wait in the queue after its caller gave up), until its thread is joined or, without one, its
// destruction. A talker is in it only while it is alive. Never destroyed: a talker may end while
// the process exits.
struct RunningTalkers {
    std::mutex lock;
    std::condition_variable joined;
    std::uint64_t starts = 0;
    std::map<std::uint64_t, CXHttpTalker*> talkers;
};

RunningTalkers& Running()
{
    static auto* running = new RunningTalkers;
    return *running;
}

constexpr int kStartBuffer = 40960;
constexpr int kSendPiece = 1400;
constexpr int kQuietMs = 3000;

// A text for the console with control characters as \xNN: a peer's bytes must not drive the
// terminal.
std::string Printable(const char* text, std::size_t n)
{
    std::string out;
    out.reserve(n);
    char escaped[5];
    for (std::size_t i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) {
            std::snprintf(escaped, sizeof(escaped), "\\x%02X", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace

void CXHttpTalker::SetMaxBody(std::int64_t bytes)
{
    MaxBody() = bytes > 0 ? bytes : kDefaultMaxBody;
}

std::int64_t CXHttpTalker::GetMaxBody()
{
    return MaxBody().load();
}

CXHttpTalker::CXHttpTalker(XHandle user, XMSG* result, CHttpPtl* request, void* window, int attempts, int timeoutMs,
                           int reportMode)
    : CMSGObject(user, nullptr, "CXHttpTalker", nullptr), m_request(request), m_response(new CHttpPtl()),
      m_callerMsg(result), m_state(XMSG::NewCopyOf(result)), m_attempts(attempts),
      m_timeoutMs(timeoutMs < 4000 ? 4000 : timeoutMs), m_reportMode(reportMode), m_window(window)
{
    m_request->AddRef();
    m_response->AddRef();
    m_callerMsg->AddRef();
    m_state->AddRef();
    if (*m_request->GetHead("ClientType", "") == 0) {
        m_request->SetHead("ClientType", "XHttpClient");
    }
    m_response->SetRecvMode(m_request->GetRecvMode());
    if (m_request->GetRecvMode() == NSXPTL::HTTP_RECV_FILE) {
        m_response->SetDownFile(m_request->GetDownFile());
    } else {
        m_response->SetMaxBody(GetMaxBody());
    }
}

CXHttpTalker::~CXHttpTalker()
{
    StopThread();
    m_request->Release();
    m_response->Release();
    m_callerMsg->Release();
    m_state->Release();
}

XHandle CXHttpTalker::Talk(XHandle& out, XHandle user, XMSG* result, CHttpPtl* request, void* window, int attempts,
                           int timeoutMs, int mode)
{
    out = 0;
    if (request == nullptr) {
        return out;
    }
    request->AddRef();
    XMSG* message = result != nullptr ? result : XMSG::NewMsg(XMSG_HTTP_RESULT);
    message->AddRef();
    // A message the caller can later withdraw, which ends the reports.
    message->GetId();
    message->param1 = EE_HTTP_RUNNING;
    auto* talker = new CXHttpTalker(user, message, request, window, attempts, timeoutMs, mode == 2 ? 1 : mode);
    XHandle handle = talker->GetHandle();
    if (mode != 2) {
        talker->StartThread();
        out = handle;
    } else {
        // Its start may run after the caller gave up and after the layer's stop has begun: the
        // stop must find it all the same. From here on only its handle is used, since the stop
        // may destroy it.
        talker->Enlist();
        XMSG* reply = XBASIC::SendMsgAndWait(handle, XMSG::NewMsg(XMSG_HTTP_START), timeoutMs > 0 ? timeoutMs : 1);
        if (reply != nullptr) {
            // The caller's message takes the final state on the caller's own thread.
            message->param1 = reply->param1;
            message->param2 = reply->param2;
            message->param3 = reply->param3;
            message->SetStr(reply->GetStr());
            message->SetObject(reply->pObject);
            message->pData = reply->pData;
            reply->Release();
        } else {
            XBASIC::SendMsg(handle, XMSG::NewMsg(XMSG_HTTP_CANCEL));
        }
    }
    message->Release();
    request->Release();
    return out;
}

int CXHttpTalker::TalkMsg(XMSG* result, CHttpPtl* request, int timeoutMs)
{
    XHandle out = 0;
    int id = result->GetId();
    Talk(out, result->sender, result, request, nullptr, 1, timeoutMs, 2);
    return id;
}

CHttpPtl* CXHttpTalker::NewGetRequest(const char* host, int port, const char* path)
{
    CHttpPtl* request = NewRequest(host, port, path);
    request->SetMethod("GET");
    return request;
}

CHttpPtl* CXHttpTalker::NewRequest(const char* host, int port, const char* path)
{
    auto* request = new CHttpPtl();
    request->SetUrl(path, host, port);
    request->SetRecvMode(NSXPTL::HTTP_RECV_TEXT);
    return request;
}

void CXHttpTalker::DestroyTalker(XHandle& handle)
{
    XBASIC::DestroyObject(handle);
    handle = 0;
}

void CXHttpTalker::EndAll()
{
    RunningTalkers& running = Running();
    std::unique_lock<std::mutex> hold(running.lock);
    while (!running.talkers.empty()) {
        const std::uint64_t last = running.talkers.rbegin()->first;
        std::vector<XHandle> handles;
        for (const auto& entry : running.talkers) {
            entry.second->m_cancel = 1;
            handles.push_back(entry.second->GetHandle());
        }
        hold.unlock();
        // A talker that another thread destroys meanwhile (its own end, through the manager) is
        // no longer under its handle: that destruction joins its thread, and the wait below
        // waits for it.
        for (XHandle handle : handles) {
            XBASIC::DestroyObject(handle, 0);
        }
        hold.lock();
        running.joined.wait(hold, [&] { return running.talkers.empty() || running.talkers.begin()->first > last; });
    }
}

int CXHttpTalker::OnMsg(XMSG* msg)
{
    if (msg->id == XMSG_HTTP_START) {
        if (msg->sender != XHandle(0) && msg->sender != XHandle(-1)) {
            SetUserHandle(msg->sender);
        }
        StartThread();
        return 0;
    }
    if (msg->id == XMSG_HTTP_CANCEL) {
        m_cancel = 1;
        return 0;
    }
    return CMSGObject::OnMsg(msg);
}

void CXHttpTalker::OnDestroy(int value)
{
    m_cancel = 1;
    StopThread();
    CMSGObject::OnDestroy(value);
}

void CXHttpTalker::Enlist()
{
    std::lock_guard<std::mutex> guard(m_threadLock);
    EnlistLocked();
}

void CXHttpTalker::EnlistLocked()
{
    RunningTalkers& running = Running();
    std::lock_guard<std::mutex> hold(running.lock);
    if (m_start == 0) {
        m_start = ++running.starts;
        running.talkers.emplace(m_start, this);
    }
}

void CXHttpTalker::StartThread()
{
    std::lock_guard<std::mutex> guard(m_threadLock);
    if (m_running.exchange(1) != 0) {
        return;
    }
    // Listed under the thread lock, which the talker's destruction takes before it joins the thread:
    // the thread may end its talker at once.
    if (m_thread.Start(&CXHttpTalker::ThreadMain, this) != 0) {
        EnlistLocked();
    }
}

void CXHttpTalker::StopThread()
{
    m_running = 0;
    std::lock_guard<std::mutex> guard(m_threadLock);
    if (m_thread.HasThread()) {
        m_thread.Join();
    }
    if (m_start == 0) {
        return;
    }
    RunningTalkers& running = Running();
    std::lock_guard<std::mutex> hold(running.lock);
    running.talkers.erase(m_start);
    m_start = 0;
    running.joined.notify_all();
}

unsigned CXHttpTalker::ThreadMain(void* arg)
{
    static_cast<CXHttpTalker*>(arg)->RunAttempts();
    return 0;
}

void CXHttpTalker::SetState(int param1, int param2, int param3)
{
    std::lock_guard<std::mutex> guard(m_stateLock);
    if (param1 != INT32_MIN) {
        m_state->param1 = param1;
    }
    if (param2 != INT32_MIN) {
        m_state->param2 = param2;
    }
    if (param3 != INT32_MIN) {
        m_state->param3 = param3;
    }
}

void CXHttpTalker::Report()
{
    if (m_cancel != 0 || m_callerMsg->IsIdValid() == 0) {
        return;
    }
    int stage = 0;
    XMSG* copy = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_stateLock);
        stage = m_state->param3;
        if (m_reportMode == 1 && stage != STAGE_FINISHED) {
            return;
        }
        if (m_reportMode != 0 && m_reportMode != 1) {
            return;
        }
        copy = XMSG::NewCopyOf(m_state);
    }
    copy->AddRef();
    XHandle user = GetUserHandle();
    if (user != XHandle(0)) {
        // The receiver's queue takes a reference of its own; ours is dropped below.
        XBASIC::SendMsg(user, copy);
    }
    if (m_window != nullptr) {
        XBASIC::SendXMsgToHwnd(m_window, copy);
    }
    copy->Release();
}

int CXHttpTalker::SendParts(int& socket)
{
    std::vector<char> chunk(kSendPiece + 256);
    for (NSXPTL::CFormData* part : m_request->GetFormDataList()) {
        if (part->Open() < 0) {
            part->Close();
            return EE_HTTP_SEND;
        }
        std::size_t used = std::strlen(m_request->GetBoundaryBegin());
        std::memcpy(chunk.data(), m_request->GetBoundaryBegin(), used);
        for (;;) {
            // A long file would otherwise go on to its end after a cancellation or the layer's stop.
            if (m_cancel != 0) {
                part->Close();
                return EE_HTTP_SEND;
            }
            int n = part->Read(chunk.data() + used, kSendPiece - static_cast<int>(used));
            if (n < 0) {
                // The part cannot deliver the bytes its length promised: the body would be short.
                part->Close();
                return EE_HTTP_SEND;
            }
            used += static_cast<std::size_t>(n);
            if (used > 0 && SKT_Send(socket, chunk.data(), static_cast<int>(used), m_timeoutMs) != 0) {
                part->Close();
                return EE_HTTP_SEND;
            }
            used = 0;
            if (n == 0) {
                break;
            }
        }
        part->Close();
    }
    const char* end = m_request->GetBoundaryEnd();
    return SKT_Send(socket, end, static_cast<int>(std::strlen(end)), m_timeoutMs) == 0 ? 0 : EE_HTTP_SEND;
}

int CXHttpTalker::TalkOnce()
{
    const std::uint64_t start = OS::GetTickMs();
    SetState(EE_HTTP_RUNNING, INT32_MIN, STAGE_CONNECT);
    Report();
    int socket = SKT_ConnectHost(m_request->GetHost(), m_request->GetPort(), m_timeoutMs, 1, -1);
    if (socket < 0) {
        SetState(EE_HTTP_CONNECT, INT32_MIN, INT32_MIN);
        Report();
        return EE_HTTP_CONNECT;
    }
    int length = 0;
    const char* text = m_request->ToString(&length);
    SetState(INT32_MIN, length, STAGE_SENT);
    Report();
    // Only the start line: headers and bodies carry credentials and personal data.
    std::string startLine(text, std::strcspn(text, "\r\n"));
    XB_Log(__FILE__, __LINE__, 3, "SDK_LOG", "", "", "", "%s\n", startLine.c_str());
    int result = SKT_Send(socket, text, length, m_timeoutMs) == 0 ? 0 : EE_HTTP_SEND;
    if (result == 0 && m_request->HasFormData() != 0) {
        result = SendParts(socket);
    }
    if (result == 0) {
        SetState(INT32_MIN, 0, STAGE_RECEIVING);
        Report();
        result = EE_HTTP_RECEIVE;
        const bool download = m_request->GetRecvMode() == NSXPTL::HTTP_RECV_FILE;
        // Never more than the cap plus room for a head, whatever the server announces.
        const std::int64_t limit = GetMaxBody() + 65536;
        std::vector<char> buffer(kStartBuffer + 1);
        int used = 0;
        int expected = 0;
        std::uint64_t lastData = OS::GetTickMs();
        for (;;) {
            int n = SKT_Recv(socket, buffer.data() + used, static_cast<int>(buffer.size()) - used - 1, 40);
            if (n > 0) {
                lastData = OS::GetTickMs();
                used += n;
                buffer[static_cast<std::size_t>(used)] = 0;
                int r = m_response->Parse(buffer.data(), used);
                int known = m_response->GetHeadLength() + m_response->GetContentLength();
                if (known > 0 && expected == 0) {
                    expected = known;
                    SetState(INT32_MIN, known, INT32_MIN);
                }
                // Once the length is known, every piece received is reported.
                if (expected > 0) {
                    Report();
                }
                if (r < 0) {
                    result = r == -2 ? EE_HTTP_STORE : (r == NSXPTL::HTTP_FRAME_TOO_LARGE ? EE_HTTP_RECEIVE : r);
                    break;
                }
                if (r == 1) {
                    result = 0;
                    PrintSuccess();
                    break;
                }
                if (r == NSXPTL::HTTP_DOWN_WRITTEN && download) {
                    used = 0;
                }
                if (static_cast<int>(buffer.size()) - used < 2048) {
                    std::int64_t wanted = static_cast<std::int64_t>(buffer.size()) * 3 / 2 + 1024;
                    if (expected > 0 && expected + 2048 > wanted) {
                        wanted = expected + 2048;
                    }
                    if (wanted > limit) {
                        break;
                    }
                    buffer.resize(static_cast<std::size_t>(wanted), 0);
                }
            } else if (n < 0) {
                break;
            } else {
                sys::sleep_ms(1);
            }
            std::uint64_t now = OS::GetTickMs();
            if (m_cancel != 0 || now - start > 3ull * static_cast<std::uint64_t>(m_timeoutMs) ||
                (now - start > static_cast<std::uint64_t>(m_timeoutMs) && now - lastData > kQuietMs)) {
                break;
            }
        }
    }
    SKT_CloseSocket(socket);
    if (result != 0) {
        std::lock_guard<std::mutex> guard(m_stateLock);
        m_state->param1 = result;
    }
    if (result != 0) {
        Report();
        XB_Log(__FILE__, __LINE__, 6, "SDK_LOG", "", "", "", "-------------Http Error:%d-------END--------------",
               result);
    }
    return result;
}

void CXHttpTalker::PrintSuccess()
{
    const char* path = m_response->GetDownFile();
    if (*path != 0) {
        std::printf("\r\n-------------DownFile Success---------\r\n%s\n------------END--------------\r\n",
                    Printable(path, std::strlen(path)).c_str());
    } else if (m_response->GetRecvMode() == NSXPTL::HTTP_RECV_DATA) {
        std::printf("\r\n-------------HTTP Success---------\r\n");
    } else {
        // The status line stands for the received text: bodies carry credentials and personal data.
        const char* head = m_response->GetHeadText();
        std::printf("\r\n-------------HTTP Success---------\r\n%s\n------------END--------------\r\n",
                    Printable(head, std::strcspn(head, "\r\n")).c_str());
    }
    std::fflush(stdout);
}

void CXHttpTalker::RunAttempts()
{
    const std::uint64_t start = OS::GetTickMs();
    int attempt = 0;
    int result = EE_HTTP_RUNNING;
    std::uint64_t pauseMs = 0;
    for (;;) {
        result = TalkOnce();
        ++attempt;
        bool again = true;
        if (result == EE_HTTP_CONNECT || result == EE_HTTP_SEND || result == EE_HTTP_RECEIVE) {
            // Forgets the half-received answer; a download's unfinished file goes with it and the
            // file that was there stays.
            m_response->ResetRecv();
        } else if (result == 0 && m_response->GetRecvMode() == NSXPTL::HTTP_RECV_FILE &&
                   FILE_LIB::CheckPictureFile(m_response->GetDownFile()) == -2) {
            // A picture cut short (the device was still writing it): gone, and asked for again
            // after a pause while the time-out allows.
            std::remove(m_response->GetDownFile());
            m_response->ResetRecv();
            result = EE_HTTP_PICTURE_CUT;
            const std::uint64_t elapsed = OS::GetTickMs() - start;
            pauseMs = elapsed < 1000 ? 2000 : 1000;
            again = elapsed < static_cast<std::uint64_t>(m_timeoutMs);
        } else if (result >= 0) {
            break;
        }
        if (!again || m_running == 0 || attempt >= (m_attempts > 1 ? m_attempts : 1)) {
            break;
        }
        // On the tick clock, like the time-out the pause is weighed against; in slices, so that a
        // cancellation or the talker's end is seen within 100 ms.
        const std::uint64_t pauseEnd = OS::GetTickMs() + pauseMs;
        for (std::uint64_t now = OS::GetTickMs(); now < pauseEnd && m_running != 0 && m_cancel == 0;
             now = OS::GetTickMs()) {
            sys::sleep_tick_ms(static_cast<std::uint32_t>(std::min<std::uint64_t>(pauseEnd - now, 100)));
        }
        if (m_cancel != 0) {
            break;
        }
    }
    FillFinal(result);
    Report();
    DestroySelf();
}

void CXHttpTalker::FillFinal(int result)
{
    std::lock_guard<std::mutex> guard(m_stateLock);
    XMSG* m = m_state;
    m->param3 = STAGE_FINISHED;
    m->param1 = result;
    int mode = m_response->GetRecvMode();
    m->param2 = mode;
    XData* body = m_response->TakeContentData();
    switch (mode) {
    case NSXPTL::HTTP_RECV_TEXT:
        m->SetStr(body != nullptr ? body->Data() : "");
        break;
    case NSXPTL::HTTP_RECV_DATA:
        if (body != nullptr) {
            m->SetObject(body);
            m->pData = body->Data();
            if (result == 0) {
                m->param1 = body->Size();
            }
        }
        break;
    case NSXPTL::HTTP_RECV_FILE:
        m->SetStr(m_response->GetDownFile());
        break;
    case NSXPTL::HTTP_RECV_OBJECT:
        m->SetObject(m_response);
        m->pData = const_cast<char*>(m_response->GetContent());
        break;
    case NSXPTL::HTTP_RECV_HEAD: {
        if (*m->GetStr() == 0) {
            std::printf("EXHTTP_RESULT_BodyValue No Key\r\n");
            break;
        }
        const char* value = m_response->GetHead(m->GetStr(), "");
        auto* copy = new XData(value, static_cast<int>(std::strlen(value)), 1);
        m->SetObject(copy);
        m->pData = copy->Data();
        break;
    }
    default:
        if (body != nullptr) {
            m->SetObject(body);
            m->pData = body->Data();
        }
        break;
    }
    if (body != nullptr) {
        body->Release();
    }
}
