// The central message object of a server-side application built on the SDK: one per process,
// reached through a global pointer. It keeps the start parameters, loads the configurations, sets
// up logging, runs the HTTP and XSIP servers, the UDP worker and the manager client, watches
// listening ports and heart-beats, holds the function registry and a user of the shared store, and
// drives the exit handshake.
//
// Threads: OnMsg and the watch pass run on the object's worker one message at a time. The static
// instance operations, the watch registrations (AddTCPServer .. ObjectHeadBeat), the accessors and
// the XDC_* functions: any thread. Init, InitLog, Start and Stop: the application's start-up thread
// or the object's own worker, never two at once.
#pragma once

#include "app/DBFunWorker.h"
#include "app/NetDataShare.h"
#include "app/XAPPCentre.h"
#include "base/Lock.h"
#include "base/MSGObject.h"
#include "net/NetServer.h"
#include "strings/SZString.h"

#include <atomic>
#include <cstdint>
#include <map>

namespace XBASIC {
class CXAPPConfig;
}

class CXDataCenter;

// The start parameters: filled by XAPP_ParseArgs and the application, copied whole by Init.
struct SXAPPParam {
    int argc = 0;
    // Not owned.
    char** argv = nullptr;
    // -1: from the command line ("runbk=" in argv[1]), 1: background (no console output),
    // 0: foreground.
    int runbk = -1;
    // Non-zero: a second running copy of the application ends itself.
    int singleInstance = 0;
    // 0 application name, 1 AppID, 2 RunID (made by Init), 5 a one-letter code; the others are the
    // application's.
    OS::SZString texts[XAPP_TEXT_COUNT];
    int appInt1 = 0;
    OS::SZString appText;
    int appInt2 = 0;
    // A port > 0 starts the server.
    ULVAR::SListenParam httpListen{};
    ULVAR::SListenParam xsipListen{};
    // > 0 starts the UDP worker / the manager client.
    int udpPort = 0;
    int managerPort = 0;
    // The object that StartInstance makes global (one reference is taken then).
    CXDataCenter* dataCenter = nullptr;
    XAPP_UDPRequestCallback udpRequestCallback = nullptr;
    // Handed to the UDP worker and kept there.
    std::uint64_t userValue1 = 0;
    std::uint64_t userValue2 = 0;
};

// Result codes the watch reports through OnError.
enum : int {
    EE_XDC_HEARTBEAT_LOST = -1000,
    EE_XDC_TCP_LISTEN_LOST = -1014,
};

class CXDataCenter : public XBASIC::CMSGObject, public IXAPPCentre {
public:
    // Owns user (a new CNetDataUser when null) and makes this object its owner.
    explicit CXDataCenter(XBASIC::CNetDataUser* user = nullptr);
    ~CXDataCenter() override;
    CXDataCenter(const CXDataCenter&) = delete;
    CXDataCenter& operator=(const CXDataCenter&) = delete;

    int OnMsg(XMSG* msg) override;

    virtual int InitLog();
    virtual int Start();
    virtual int Stop();
    void DelFunObjects(int handle) override;
    virtual int OnInitConfig(XBASIC::CXAPPConfig* appConfig, XBASIC::CXAPPConfig* publicConfig);
    virtual int Init(const SXAPPParam& param);
    virtual int Exit();
    virtual void ClearAll();
    virtual int CheckTCPListenState(std::uint64_t now);
    virtual void OnFunObjectData(const XBASIC::SFunObject& fun, int type, int id);
    virtual int OnNetDataOrg(int type, int id, const char* text);
    virtual int OnNetDataRemoved(int type, int id, const char* text);
    virtual int OnNetDataUpdateTime(int type, int id, const char* text);
    virtual int OnShareDataNew(int type, int id, const char* name, void* data);
    virtual int OnShareDataChanged(int type, int id, const char* name, void* data);
    virtual int OnError(int code, int reserved, int param, const char* text);
    // 1 when no function is registered, else 0; the same value becomes the exit-ready flag.
    virtual int CanExit();
    virtual int CreateManagerClient(int* handle);
    virtual int CreateUDPWorker(int* handle);
    virtual int OnFunRegister(const XBASIC::SFunObject& fun);
    virtual int OnFunUnregister(const XBASIC::SFunObject& fun);
    virtual int OnShareEntryNew(int writer, int type, int id);

    // The global instance. StartInstance makes param.dataCenter global (when none is) and returns
    // its Init(param); 0 and nothing when one already is.
    static int StartInstance(const SXAPPParam& param);
    // With a guard: leaves what the guard held and takes the global lock into it, so the pointer
    // stays valid until the guard ends. With null: the pointer without a lock.
    static CXDataCenter* Instance(XBASIC::CAutoLock* guard);
    static int GetInstanceHandle();
    static void ReleaseInstance();

    // The watch: time-outs below 370 s are stored as 370.
    void AddTCPServer(int server, int port, int timeoutS);
    void DelTCPServer(int port);
    void AddHeartBeat(int handle, int timeoutS);
    void DelHeartBeat(int handle);
    void ObjectHeadBeat(int handle);

    const char* GetAppName() const { return m_appName.c_str(); }
    const char* GetAppPath() const { return m_appPath.c_str(); }
    const char* GetModulePath() const { return m_modulePath.c_str(); }
    std::uint64_t GetRunSeconds() const;
    int GetFunObjectHandle(int id);

    // The start parameters as Init stored them.
    const SXAPPParam& GetParam() const { return m_param; }
    const char* GetText(int index) const override;
    XAPP_UDPRequestCallback GetUDPRequestCallback() const override { return m_param.udpRequestCallback; }
    std::uint64_t GetUserValue1() const override { return m_param.userValue1; }
    std::uint64_t GetUserValue2() const override { return m_param.userValue2; }
    int GetUDPPort() const { return m_param.udpPort; }
    int GetManagerPort() const { return m_param.managerPort; }

    XBASIC::CNetDataUser* GetDataUser() override { return m_dataUser; }
    XBASIC::CDBFunWorker& GetFunWorker() { return m_funWorker; }

    // Handles of the four servers (0 when not running) and whether the timer runs.
    int GetHttpServerHandle() const { return m_httpServer.load(); }
    int GetXSipServerHandle() const { return m_xsipServer.load(); }
    int GetUDPWorkerHandle() const { return m_udpWorker.load(); }
    int GetManagerClientHandle() const { return m_managerClient.load(); }
    bool IsTimerRunning() const { return m_timerId.load() != 0; }

    // 0 when something listens on address ("0.0.0.0" when empty) and port, else -1. Reads the
    // kernel's TCP table; runs no command.
    static int IsTCPPortListening(const char* address, int port);

    // The process-wide exit-ready flag: 1 when the application may end.
    static int GetExitReady();
    static void SetExitReady(int ready);

private:
    struct STCPWatch {
        int server;
        int timeoutS;
        std::uint64_t lastSeen;
    };
    struct SHeartBeat {
        int timeoutS;
        std::uint64_t lastBeat;
    };

    void StopServer(std::atomic<int>& handle, int port, const char* label);
    int OnExitRequest();
    int OnFunMsg(XMSG* msg, bool registered);

    std::atomic<int> m_timerId{0};
    SXAPPParam m_param;
    std::atomic<int> m_httpServer{0};
    std::atomic<int> m_xsipServer{0};
    std::atomic<int> m_udpWorker{0};
    std::atomic<int> m_managerClient{0};
    OS::SZString m_appPath;
    OS::SZString m_appName;
    OS::SZString m_modulePath;
    XBASIC::CNetDataUser* m_dataUser;
    XBASIC::CDBFunWorker m_funWorker;
    std::uint64_t m_startTime;
    std::map<int, STCPWatch> m_tcpWatch;
    std::map<int, SHeartBeat> m_heartBeats;
    std::uint64_t m_lastCheck;
    XBASIC::CLock m_watchLock;
};

// The store user of the global data centre; without one, EE_OBJ_NOT_EXIST (GetShareValue and
// GetShareKeyNames leave the buffer empty; GetShareIntValue returns the default).
int XDC_GetShareIntValue(int type, int id, const char* name, int dflt);
int XDC_GetShareKeyNames(int type, int id, char* buf, int* len);
int XDC_GetShareIdCount(int type);
int XDC_GetShareIds(int type, int* ids, int count);
int XDC_GetShareXBJState(int type, int id);
int XDC_GetShareValue(int type, int id, const char* name, char* buf, int size);

// Kinds of XAPP_GetPath's folder.
enum : int {
    XAPP_PATH_SYSTEM = 1,
    XAPP_PATH_APP = 2,
    XAPP_PATH_TEMP = 3,
    XAPP_PATH_TEMP2 = 5,
};
// Writes folder + subfolder ("<sub>/", at most 63 characters, when non-empty) + file into buf
// (size bytes) and creates the folders. Returns buf. Any thread.
char* XAPP_GetPath(char* buf, int size, int kind, const char* file, const char* subfolder);
