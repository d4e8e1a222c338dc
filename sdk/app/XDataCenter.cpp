/*
 * Runs the application's central object: it loads the configurations, starts the listening servers
 * and workers, and watches that they stay alive. One data centre is made global by StartInstance,
 * which also runs Init; InitLog and Start are separate steps that rely on the names and parameters
 * Init stored. A one-second timer then posts ticks to OnMsg, which drives the watch and the
 * store's notifications and passes the other messages to the On... hooks. An exit request or a
 * watch error leads through Exit to Stop. The global lock guards the instance pointer, while
 * m_watchLock guards the two watch tables. The XDC_ functions read the shared store under the
 * global lock.
 */
#include "app/XDataCenter.h"

#include "app/XAPPConfig.h"
#include "app/XManagerClient.h"
#include "app/XUDPDCWorker.h"
#include "base/FileUtils.h"
#include "base/HandleCalls.h"
#include "base/OSUtils.h"
#include "base/TickClock.h"
#include "base/XLog.h"
#include "base/XTimer.h"
#include "net/XTCP.h"
#include "proto/XSIPProtocol.h"

#include "platform/sys/clock.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <set>
#include <string>

using namespace XBASIC;

namespace {

constexpr const char* kObjName = "CXDataCenter::CXDataCenter";
constexpr int kTimerPeriodMs = 1000;
// Servers the data centre starts are watched with this time-out, which the minimum then raises.
constexpr int kServerWatchS = 120;
// Passes are at least 121 s apart, so a port last seen at second 0 can be missed at 121, 242 and
// 363 and is reported at 484 at the earliest. One or two bad passes therefore never stop the
// application.
constexpr int kMinWatchS = 370;
// A watch pass runs at most once per this many seconds.
constexpr std::uint64_t kWatchGapS = 120;
// A port whose kernel table shows this many connections in CLOSE_WAIT counts as not serving.
constexpr int kCloseWaitLimit = 256;
// The heart-beat attribute: an object that keeps it above 0 counts as alive.
constexpr int kAliveAttr = 8;
constexpr const char* kWatchErrorText = "Tcp Port Listen Error!!";

// Guards the change of the global pointer and its handle. A caller that holds it through Instance
// keeps ReleaseInstance from taking the pointer away meanwhile.
CLock& GlobalLock()
{
    // Never destroyed: SDK threads may look for the data centre while the process ends.
    static CLock* lock = new CLock;
    return *lock;
}
// Atomic as well: Instance without a guard reads it with no lock.
std::atomic<CXDataCenter*> g_instance{nullptr};
// Changed together with the pointer under the global lock, but read without it, so asking for the
// handle never waits for a thread that is using the data centre.
std::atomic<int> g_instanceHandle{0};
// Set by CanExit and SetExitReady, and polled by WaitForExit in another thread, hence atomic.
std::atomic<int> g_exitReady{0};

// The attribute lets the compiler check the arguments against the format, which is the third
// parameter. A text over 511 characters is cut.
void Log(int level, const char* key, const char* format, ...) __attribute__((format(printf, 3, 4)));
void Log(int level, const char* key, const char* format, ...)
{
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    XB_Log(__FILE__, __LINE__, level, GetLogTag(), "CXDataCenter", "", key, "%s", text);
}

void LogServer(const char* label, const char* key, int port)
{
    XB_Log(__FILE__, __LINE__, 4, GetLogTag(), label, "", key, "Port=%d", port);
}

}  // namespace

// Takes ownership of the given store, which the destructor deletes, so it must come from new and
// must not be shared with another owner. Null gives a plain store. Starting m_lastCheck at the
// start time puts the first watch pass more than 120 s after construction.
CXDataCenter::CXDataCenter(CNetDataUser* user)
    : CMSGObject(nullptr, nullptr, kObjName), m_dataUser(user != nullptr ? user : new CNetDataUser),
      m_funWorker(GetHandle()), m_startTime(OS::GetTickSeconds()), m_lastCheck(m_startTime)
{
    m_dataUser->SetOwnerHandle(GetHandle());
}

CXDataCenter::~CXDataCenter()
{
    // A data centre destroyed without Stop leaves no timer posting to its dead handle.
    int timer = m_timerId.exchange(0);
    XB_StopXTimer(timer);
    m_dataUser->ClearData();
    m_funWorker.ClearAll();
    delete m_dataUser;
}

// Returns 0 as well when another data centre is already global; the given one is then neither
// referenced nor initialised. A caller that must know which one won has to compare it with
// Instance.
int CXDataCenter::StartInstance(const SXAPPParam& param)
{
    CXDataCenter* dc = param.dataCenter;
    if (dc == nullptr)
        return EE_BAD_PARAM;
    {
        // The check and the set under one lock: two starters never both become global.
        CAutoLock hold(&GlobalLock());
        if (g_instance != nullptr)
            return 0;
        g_instance.store(dc);
        g_instanceHandle.store(dc->GetHandle());
        // This reference belongs to the global pointer, and ReleaseInstance gives it back.
        dc->AddRef();
    }
    // Init takes the two configuration locks and reads files, so it runs after the global lock is
    // released.
    return dc->Init(param);
}

// With a guard the pointer stays valid until the guard ends, because ReleaseInstance needs the
// same lock to clear it. Without one nothing keeps the object alive, so the caller must know by
// other means that it is not being released.
CXDataCenter* CXDataCenter::Instance(CAutoLock* guard)
{
    if (guard == nullptr)
        return g_instance.load();
    guard->SetLock(&GlobalLock());
    return g_instance.load();
}

int CXDataCenter::GetInstanceHandle()
{
    return g_instanceHandle.load();
}

IXAPPCentre* XAPP_LockCentre(CAutoLock& guard)
{
    return CXDataCenter::Instance(&guard);
}

int XAPP_GetCentreHandle()
{
    return CXDataCenter::GetInstanceHandle();
}

// A second call finds null and does nothing, since the exchange hands the pointer to one caller.
void CXDataCenter::ReleaseInstance()
{
    CXDataCenter* dc = nullptr;
    int handle = 0;
    {
        CAutoLock hold(&GlobalLock());
        dc = g_instance.exchange(nullptr);
        handle = g_instanceHandle.exchange(0);
    }
    if (dc == nullptr)
        return;
    // Done outside the global lock, once no new caller can get the pointer. The handle was saved
    // above because dc may no longer be used after Release, while DestroyObject still needs to
    // name the object.
    dc->ClearAll();
    dc->Release();
    DestroyObject(handle);
}

int CXDataCenter::GetExitReady()
{
    return g_exitReady.load();
}

void CXDataCenter::SetExitReady(int ready)
{
    g_exitReady.store(ready);
}

// Fills in the names, configurations and default texts that InitLog and Start use later. The
// parameters are copied, so the caller's structure may go away afterwards.
int CXDataCenter::Init(const SXAPPParam& p)
{
    m_param = p;
    OS::GetModulePath(m_modulePath);
    // The name points into m_modulePath, so the pointer difference is the length of the folder
    // part: "/opt/demo/app" gives the name "app" and the path "/opt/demo/", separator included.
    const char* name = OS::GetFileName(m_modulePath.c_str());
    if (name == nullptr || name[0] == '\0') {
        m_appName = "XAPP";
        m_appPath = "";
    } else {
        m_appName = name;
        m_appPath = std::string(m_modulePath.c_str(), name - m_modulePath.c_str()).c_str();
    }
    // Logging is switched off for a run with runbk 1, which is also what XAPP_ParseArgs sets when
    // the command line has no such item.
    XB_LogSetEnable(m_param.runbk != 1);

    OS::SZString base, ext;
    OS::SplitFileExt(m_appName.c_str(), base, ext);

    // Every application but the manager shares the public configuration of the folder above its own.
    std::string publicPath = m_appPath.c_str();
    if (!(m_appName == "XAppManager"))
        publicPath += "../";
    publicPath += "Public_config.ini";
    {
        CAutoLock guard;
        XAPP_LockPublicConfig(guard)->Load(publicPath.c_str());
    }
    char appPath[512];
    std::snprintf(appPath, sizeof appPath, "%s%s_config.ini", m_appPath.c_str(), base.c_str());
    {
        CAutoLock guard;
        XAPP_LockAppConfig(guard)->Load(appPath);
    }

    // Time is taken once in milliseconds and split, so seconds and milliseconds belong to the same
    // moment.
    const std::int64_t ms = sys::wall_time_ms();
    const time_t seconds = static_cast<time_t>(ms / 1000);
    struct tm local { };
    OS::LocalTime(&seconds, &local);
    char runId[32];
    // tm_year counts from 1900, so 2025 is 125 and 125 % 100 gives 25. The moment 2025-03-07
    // 14:05:09.042 becomes "250307140509042". A run identifier passed in by the caller is
    // replaced.
    std::snprintf(runId, sizeof runId, "%02d%02d%02d%02d%02d%02d%03d", local.tm_year % 100, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(ms % 1000));
    m_param.texts[XAPP_TEXT_RUNID] = runId;
    if (m_param.texts[XAPP_TEXT_APPID].length() == 0)
        m_param.texts[XAPP_TEXT_APPID] = "APPID";
    if (m_param.texts[XAPP_TEXT_CODE].length() == 0)
        m_param.texts[XAPP_TEXT_CODE] = "C";
    return 0;
}

const char* CXDataCenter::GetText(int index) const
{
    if (index < 0 || index >= XAPP_TEXT_COUNT)
        return "";
    return m_param.texts[index].c_str();
}

// Needs Init first, for the loaded configurations and the application name. Both configuration
// locks are held to the end, the application's taken before the public one; other code that needs
// both must keep this order, or two threads can block each other.
int CXDataCenter::InitLog()
{
    CAutoLock appGuard;
    CXAPPConfig* app = XAPP_LockAppConfig(appGuard);
    CAutoLock publicGuard;
    CXAPPConfig* pub = XAPP_LockPublicConfig(publicGuard);

    const bool console = app->GetIntOfObjs("Log/UIEnbale", 1) != 0 && m_param.runbk == 0;
    const bool file = app->GetIntOfObjs("Log/FileEnbale", 0) != 0;
    const bool net = app->GetIntOfObjs("Log/NetEnbale", 0) != 0;
    const OS::SZString server = app->GetStrOfObjs("Log/ServerIP", "");
    const int port = app->GetIntOfObjs("Log/Port", 0);
    const int level = app->GetIntOfObjs("Log/LogLevel", 5);
    const OS::SZString sid = app->GetStrOfObjs("Server/SID", "");

    // The sinks are bits that add up: 1 console, 2 file, 4 network. Console and file together give
    // 3. The network bit also needs a server and a port above 0, and the console bit needs runbk
    // to be exactly 0.
    int mask = 0;
    if (console)
        mask |= 1;
    if (file)
        mask |= 2;
    if (net && server.length() > 0 && port > 0)
        mask |= 4;

    OS::SZString base, ext;
    OS::SplitFileExt(m_appName.c_str(), base, ext);
    char fileName[64];
    std::snprintf(fileName, sizeof fileName, "log_%s.log", base.c_str());
    char logPath[1024];
    XAPP_GetPath(logPath, sizeof logPath, 4, fileName, nullptr);

    XB_LogSetTag(base.c_str());
    XB_LogInit(nullptr, logPath, server.c_str(), port, sid.c_str(), mask, level);
    // The hook runs with both configurations still locked, so it can use the pointers directly but
    // must not keep them after it returns.
    OnInitConfig(app, pub);
    // The tag starts as the file's base name so that the log's own start has one, and changes here
    // to the start text where that differs.
    if (!(m_param.texts[XAPP_TEXT_NAME] == base))
        XB_LogSetTag(m_param.texts[XAPP_TEXT_NAME].c_str());
    NSXPTL::CXSIPProtocol::SetSipAppInfo(m_param.texts[XAPP_TEXT_APPID].c_str(),
                                         m_param.texts[XAPP_TEXT_RUNID].c_str());
    return 0;
}

// Each part starts only when its port is above 0. Handles are kept in atomics because Stop may run
// on another thread. Only the two TCP servers enter the port watch.
int CXDataCenter::Start()
{
    Log(4, "Start", "%s", "");
    if (m_param.httpListen.port > 0) {
        m_httpServer.store(ULVAR::CreateTCPServer(GetHandle(), &m_param.httpListen));
        AddTCPServer(m_httpServer.load(), m_param.httpListen.port, kServerWatchS);
        LogServer("HttpServer", "Start", m_param.httpListen.port);
    }
    if (m_param.xsipListen.port > 0) {
        m_xsipServer.store(ULVAR::CreateTCPServer(GetHandle(), &m_param.xsipListen));
        AddTCPServer(m_xsipServer.load(), m_param.xsipListen.port, kServerWatchS);
        LogServer("XSipServer", "Start", m_param.xsipListen.port);
    }
    if (m_param.udpPort > 0) {
        int handle = 0;
        m_udpWorker.store(CreateUDPWorker(&handle));
        LogServer("UDPServer", "Start", m_param.udpPort);
    }
    if (m_param.managerPort > 0) {
        int handle = 0;
        m_managerClient.store(CreateManagerClient(&handle));
        LogServer("ManagerPServer", "Start", m_param.managerPort);
    }
    // One timer per data centre: a second one would double the ticks. Its message comes back to
    // OnMsg on the data centre's handle.
    if (m_timerId.load() == 0)
        m_timerId.store(XB_SetXTimer(GetHandle(), kTimerPeriodMs, XMSG::NewMsg(XMSG_MANAGER_TICK), -1));
    return 0;
}

void CXDataCenter::StopServer(std::atomic<int>& handle, int port, const char* label)
{
    // Exchange: the watch on the worker and an application thread may stop at once; each server
    // is destroyed by one of them.
    const int h = handle.exchange(0);
    if (h == 0)
        return;
    // The watch entry goes before the server, so a port closed on purpose is not taken for a lost
    // one. This takes m_watchLock, so no caller may hold it. The UDP worker and the manager client
    // pass port 0, having no entry.
    if (port > 0)
        DelTCPServer(port);
    DestroyObject(h);
    XB_Log(__FILE__, __LINE__, 4, GetLogTag(), label, "", "Stop", "%s", "");
}

// Can be called again, as happens when a watch error is followed by an exit request: each handle
// was exchanged for 0, so StopServer returns at once. The timer goes first, to end the ticks
// before the servers are taken down.
int CXDataCenter::Stop()
{
    Log(4, "Stop", "%s", "");
    int timer = m_timerId.exchange(0);
    XB_StopXTimer(timer);
    StopServer(m_httpServer, m_param.httpListen.port, "HttpServer");
    StopServer(m_xsipServer, m_param.xsipListen.port, "XSipServer");
    StopServer(m_udpWorker, 0, "UDPServer");
    StopServer(m_managerClient, 0, "ManagerPServer");
    return 0;
}

void CXDataCenter::DelFunObjects(int handle)
{
    m_funWorker.DelObjectFuns(handle, 0);
}

int CXDataCenter::OnInitConfig(CXAPPConfig*, CXAPPConfig*)
{
    return 0;
}

int CXDataCenter::Exit()
{
    Log(4, "Exit", "%s", "");
    return Stop();
}

// Empties the store and the function table while the object itself lives on, so that data is
// dropped even if others still hold references.
void CXDataCenter::ClearAll()
{
    m_dataUser->ClearData();
    m_funWorker.ClearAll();
}

// A null or empty address stands for every local interface. The watch reads a result of 0 as
// listening.
int CXDataCenter::IsTCPPortListening(const char* address, int port)
{
    return SKT_GetTCPListenState(address != nullptr && address[0] != '\0' ? address : "0.0.0.0", port);
}

// Called on each tick, but the tables are examined only when more than 120 s have passed since the
// last pass. At most one error is reported per pass; the entries after it wait for the next.
int CXDataCenter::CheckTCPListenState(std::uint64_t now)
{
    // What the pass found wrong is reported after the lock is released: OnError stops the servers,
    // which takes the lock again, and an application's hook may wait for objects that beat.
    int errorCode = 0;
    int errorParam = 0;
    {
        CAutoLock hold(&m_watchLock);
        if (now > m_lastCheck + kWatchGapS) {
            for (auto it = m_tcpWatch.begin(); it != m_tcpWatch.end();) {
                const int port = it->first;
                STCPWatch& entry = it->second;
                // Listening alone is not enough: a process that no longer closes its connections
                // still has an open port, but its CLOSE_WAIT count grows. With 255 such
                // connections the port counts as seen, with 256 it does not.
                if (IsTCPPortListening("0.0.0.0", port) == 0 && SKT_GetCloseWaitCount(port) < kCloseWaitLimit) {
                    entry.lastSeen = now;
                    Log(3, "CheckTCPListenState", "Part=%d", port);
                }
                if (now > entry.lastSeen + static_cast<std::uint64_t>(entry.timeoutS)) {
                    // The server object still exists although its port is silent, so this is an
                    // error. An entry whose object is gone is merely dropped below.
                    if (IsObjExist(entry.server)) {
                        errorCode = EE_XDC_TCP_LISTEN_LOST;
                        errorParam = port;
                        // Restarting the period gives the port a full time-out again, so the same
                        // loss is not reported on every pass if the application's hook decides to
                        // go on.
                        entry.lastSeen = OS::GetTickSeconds();
                        break;
                    }
                    it = m_tcpWatch.erase(it);
                    continue;
                }
                ++it;
            }
            // A pass that found a port down leaves the heart-beats for the next one.
            for (auto it = m_heartBeats.begin(); errorCode == 0 && it != m_heartBeats.end();) {
                SHeartBeat& entry = it->second;
                // Objects have two ways to show life: keeping this attribute above 0, which is
                // sampled here, or calling ObjectHeadBeat, which sets the time directly.
                if (GetObjIntAttr(it->first, kAliveAttr, 0) > 0)
                    entry.lastBeat = now;
                if (now > entry.lastBeat + static_cast<std::uint64_t>(entry.timeoutS)) {
                    if (IsObjExist(it->first)) {
                        entry.lastBeat = now;
                        errorCode = EE_XDC_HEARTBEAT_LOST;
                        errorParam = it->first;
                        break;
                    }
                    it = m_heartBeats.erase(it);
                    continue;
                }
                ++it;
            }
            // Read afresh rather than taken from now, so the gap counts from the end of the pass
            // even when the checks were slow.
            m_lastCheck = OS::GetTickSeconds();
        }
    }
    if (errorCode != 0)
        OnError(errorCode, 0, errorParam, kWatchErrorText);
    // Runs on every tick, not only after a watch pass, so notifications do not wait for the 120 s
    // gap.
    m_dataUser->CheckNotify(0);
    return 0;
}

// Adding a port again replaces its entry and restarts its period. A time-out of 120 is raised to
// 370, while 600 stays 600. Starting lastSeen at the present gives a new server its full time-out
// to open the port.
void CXDataCenter::AddTCPServer(int server, int port, int timeoutS)
{
    Log(3, "AddTCPServer", "Part=%d,TimeOut=%d", port, timeoutS);
    CAutoLock hold(&m_watchLock);
    m_tcpWatch[port] = STCPWatch{server, std::max(timeoutS, kMinWatchS), OS::GetTickSeconds()};
}

void CXDataCenter::DelTCPServer(int port)
{
    Log(3, "DelTCPServer", "Part=%d", port);
    CAutoLock hold(&m_watchLock);
    m_tcpWatch.erase(port);
}

// Follows the rules of AddTCPServer, keyed by object handle: the minimum of 370 s applies, and a
// repeated call restarts the period.
void CXDataCenter::AddHeartBeat(int handle, int timeoutS)
{
    Log(3, "AddHeartBeat", "Object=%d,Timeout=%d", handle, timeoutS);
    CAutoLock hold(&m_watchLock);
    m_heartBeats[handle] = SHeartBeat{std::max(timeoutS, kMinWatchS), OS::GetTickSeconds()};
}

void CXDataCenter::DelHeartBeat(int handle)
{
    Log(3, "DelHeartBeat", "Object=%d", handle);
    CAutoLock hold(&m_watchLock);
    m_heartBeats.erase(handle);
}

// A handle that was never added is ignored rather than added, so a late beat cannot bring back an
// entry that DelHeartBeat removed.
void CXDataCenter::ObjectHeadBeat(int handle)
{
    Log(3, "ObjectHeadBeat", "Object=%d", handle);
    CAutoLock hold(&m_watchLock);
    auto it = m_heartBeats.find(handle);
    if (it != m_heartBeats.end())
        it->second.lastBeat = OS::GetTickSeconds();
}

// Taken from the tick clock, so a change of the system's date does not alter it.
std::uint64_t CXDataCenter::GetRunSeconds() const
{
    return OS::GetTickSeconds() - m_startTime;
}

// Returns 0 when no function matches, so callers must test for it before sending to the handle.
int CXDataCenter::GetFunObjectHandle(int id)
{
    SFunObject found;
    if (m_funWorker.FindFunById(4, id, found) != 0)
        return 0;
    return found.objectHandle;
}

void CXDataCenter::OnFunObjectData(const SFunObject&, int, int) { }

int CXDataCenter::OnNetDataOrg(int, int, const char*)
{
    return 0;
}

int CXDataCenter::OnNetDataRemoved(int, int, const char*)
{
    return 0;
}

int CXDataCenter::OnNetDataUpdateTime(int, int, const char*)
{
    return 0;
}

int CXDataCenter::OnShareDataNew(int, int, const char*, void*)
{
    return 0;
}

int CXDataCenter::OnShareDataChanged(int, int, const char*, void*)
{
    return 0;
}

// For the watch, param is the lost port or the handle of the silent object, depending on the code.
// This default ends the servers through Exit, so it must be called without m_watchLock.
int CXDataCenter::OnError(int, int, int param, const char* text)
{
    XB_Log(__FILE__, __LINE__, 7, GetLogTag(), "CXDataCenter", "", "Error", "Param=%d/%s", param,
           text != nullptr ? text : "");
    return Exit();
}

// Ready means that no function is registered any more. The result is also published for
// WaitForExit, which otherwise waits out its time limit.
int CXDataCenter::CanExit()
{
    const int ready = m_funWorker.GetCount() == 0 ? 1 : 0;
    g_exitReady.store(ready);
    return ready;
}

int CXDataCenter::CreateManagerClient(int* handle)
{
    auto* client = new CXManagerClient(GetHandle(), m_param.managerPort);
    *handle = client->GetHandle();
    return *handle;
}

int CXDataCenter::CreateUDPWorker(int* handle)
{
    auto* worker = new CXUDPDCWorker(GetHandle(), m_param.udpPort);
    *handle = worker->GetHandle();
    return *handle;
}

// Brings a newcomer up to date: each object already in the store is offered to OnFunObjectData,
// then the store is told to notify the registering object. Inactive registrations get neither.
int CXDataCenter::OnFunRegister(const SFunObject& fun)
{
    if (fun.active == 0)
        return 0;
    std::map<int, std::map<int, int>> parents;
    // The loop walks a map of its own, so the hook is not called from inside the store's
    // enumeration.
    m_dataUser->GetAllParentIds(parents);
    for (const auto& [type, ids] : parents)
        for (const auto& [id, parent] : ids)
            OnFunObjectData(fun, type, id);
    m_dataUser->NotifyUser(fun.objectHandle);
    return 0;
}

int CXDataCenter::OnFunUnregister(const SFunObject&)
{
    return 0;
}

int CXDataCenter::OnShareEntryNew(int, int, int)
{
    return 0;
}

int CXDataCenter::OnExitRequest()
{
    Log(4, "EMSG_TO_EXIT_APP", "%s", "");
    // A set, because one object may have registered several functions and should be asked to end
    // only once: three functions of handle 7 give one message.
    std::set<int> owners;
    m_funWorker.ResetEnum();
    SFunObject fun;
    while (m_funWorker.NextFun(fun, -1) > 0)
        owners.insert(fun.objectHandle);
    for (int owner : owners)
        SendMsg(XHandle(owner), XMSG::NewMsg(EMSG_TO_EXIT_APP));
    Exit();
    // Comes after the owners were asked and the servers stopped. It reports ready at once only if
    // no function is registered at this moment.
    CanExit();
    return 0;
}

// A message whose object is not a function record leaves the result at 0, and a waiting sender
// still gets its reply, so it is not left hanging.
int CXDataCenter::OnFunMsg(XMSG* msg, bool registered)
{
    int result = 0;
    if (auto* holder = dynamic_cast<CXRefObjObject*>(msg->pObject))
        result = registered ? OnFunRegister(holder->Record()) : OnFunUnregister(holder->Record());
    if (msg->sender != 0)
        ReplyMsg(msg, result);
    return 0;
}

int CXDataCenter::OnMsg(XMSG* msg)
{
    switch (msg->id) {
    case XMSG_MANAGER_TICK:
        return CheckTCPListenState(OS::GetTickSeconds());
    // Here param1 is 1 for a new key and 0 for a changed one; other values are ignored. The
    // message's data pointer goes to the hook as it came.
    case XMSG_SHARE_KEY_WRITTEN:
        if (msg->param1 == 1)
            OnShareDataNew(msg->param2, msg->param3, msg->GetStr(), msg->pData);
        else if (msg->param1 == 0)
            OnShareDataChanged(msg->param2, msg->param3, msg->GetStr(), msg->pData);
        return 0;
    case EMSG_TO_EXIT_APP:
        return OnExitRequest();
    case XMSG_NET_DATA_CHANGED:
        Log(3, "OnNetDataChannage", "%d,%d,%d\r\n", msg->param1, msg->param2, msg->param3);
        if (msg->param1 == 1) {
            OnNetDataOrg(msg->param2, msg->param3, msg->GetStr());
        } else if (msg->param1 == 2) {
            // The hook runs before the data is removed, so the application can still read the
            // object's values from the store.
            OnNetDataRemoved(msg->param2, msg->param3, msg->GetStr());
            m_dataUser->RemoveData(msg->param2, msg->param3, 2);
        } else if (msg->param1 == 3) {
            OnNetDataUpdateTime(msg->param2, msg->param3, msg->GetStr());
        }
        return 0;
    case XMSG_FUN_REGISTERED:
        return OnFunMsg(msg, true);
    case XMSG_FUN_REMOVED:
        return OnFunMsg(msg, false);
    case XMSG_SHARE_OBJECT_NEW:
        return OnShareEntryNew(msg->sender, msg->param1, msg->param2);
    default:
        return CMSGObject::OnMsg(msg);
    }
}

namespace {

// The guard belongs to the caller and must stay alive as long as the store is used: it holds the
// global lock that keeps the data centre, and with it the store, from being released.
CNetDataUser* GlobalUser(CAutoLock& guard)
{
    CXDataCenter* dc = CXDataCenter::Instance(&guard);
    return dc != nullptr ? dc->GetDataUser() : nullptr;
}

}  // namespace

// Without a global data centre the caller gets its own default, so a missing centre looks the same
// as a missing value here. The functions below return EE_OBJ_NOT_EXIST instead.
int XDC_GetShareIntValue(int type, int id, const char* name, int dflt)
{
    CAutoLock guard;
    CNetDataUser* user = GlobalUser(guard);
    return user != nullptr ? user->GetIntValue(type, id, name, dflt) : dflt;
}

int XDC_GetShareKeyNames(int type, int id, char* buf, int* len)
{
    CAutoLock guard;
    CNetDataUser* user = GlobalUser(guard);
    if (user != nullptr)
        return user->GetKeyNames(type, id, buf, len);
    // Leaves an empty text, so a caller that ignores the result does not read stale bytes.
    if (buf != nullptr && len != nullptr && *len > 0)
        buf[0] = '\0';
    return EE_OBJ_NOT_EXIST;
}

int XDC_GetShareIdCount(int type)
{
    CAutoLock guard;
    CNetDataUser* user = GlobalUser(guard);
    return user != nullptr ? user->GetIdCount(type) : EE_OBJ_NOT_EXIST;
}

int XDC_GetShareIds(int type, int* ids, int count)
{
    CAutoLock guard;
    CNetDataUser* user = GlobalUser(guard);
    return user != nullptr ? user->GetIds(type, ids, count) : EE_OBJ_NOT_EXIST;
}

int XDC_GetShareXBJState(int type, int id)
{
    CAutoLock guard;
    CNetDataUser* user = GlobalUser(guard);
    return user != nullptr ? user->GetXBJState(type, id) : EE_OBJ_NOT_EXIST;
}

int XDC_GetShareValue(int type, int id, const char* name, char* buf, int size)
{
    CAutoLock guard;
    CNetDataUser* user = GlobalUser(guard);
    if (user != nullptr)
        return user->GetValue(type, id, name, buf, size);
    if (buf != nullptr && size > 0)
        buf[0] = '\0';
    return EE_OBJ_NOT_EXIST;
}

namespace {

// The executable's folder with its separator; empty when the module path has no file name.
const std::string& ModuleFolder()
{
    // Worked out once at the first call; the language makes other threads wait until this
    // initialisation is done.
    static const std::string folder = [] {
        OS::SZString path;
        OS::GetModulePath(path);
        const char* name = OS::GetFileName(path.c_str());
        if (name == nullptr || name[0] == '\0')
            return std::string();
        return std::string(path.c_str(), name - path.c_str());
    }();
    return folder;
}

}  // namespace

// Puts folder, subfolder and file name together and creates the folders on the way. An empty text
// in buf means that no path could be given, so callers should test for it before opening the file.
char* XAPP_GetPath(char* buf, int size, int kind, const char* file, const char* subfolder)
{
    if (buf == nullptr || size <= 0)
        return buf;
    // This system has no folder of its own for the operating system's files: the application
    // folder stands in for it.
    static const std::string temp = ModuleFolder().empty() ? std::string() : ModuleFolder() + "temp/";
    const std::string& folder = (kind == XAPP_PATH_TEMP || kind == XAPP_PATH_TEMP2) ? temp : ModuleFolder();
    // Without a known module folder, these three kinds go on with a path relative to the current
    // folder, while the others give none.
    if (folder.empty() && kind != XAPP_PATH_SYSTEM && kind != XAPP_PATH_APP && kind != XAPP_PATH_TEMP2) {
        buf[0] = '\0';
        return buf;
    }
    // 63 characters, the separator and the closing NUL fill the 65 bytes exactly; a longer
    // subfolder name is cut to 63 characters.
    char sub[65] = "";
    if (subfolder != nullptr && subfolder[0] != '\0')
        std::snprintf(sub, sizeof sub, "%.63s/", subfolder);
    // The returned length leaves out the NUL, so a 10-character path does not fit a buffer of 10
    // bytes and is refused below, while 9 characters fit.
    const int length =
        std::snprintf(buf, static_cast<std::size_t>(size), "%s%s%s", folder.c_str(), sub, file != nullptr ? file : "");
    // A cut path names another file: give none, and make no folders for it.
    if (length < 0 || length >= size) {
        buf[0] = '\0';
        return buf;
    }
    OS::MakeDirs(buf);
    return buf;
}
