/* The exported C interface of the device SDK libUlvarSDK.so: its functions and the records that
 * cross it, with fixed little-endian layouts (32-bit ints, 64-bit pointers). The only header a
 * program of the SDK's users includes. Threads: see each function. */
#ifndef ULVAR_SDK_H
#define ULVAR_SDK_H

#include <stddef.h>
#include <stdint.h>

/* The one export macro: what it marks is exported, everything else of the library stays hidden. */
#define ULVR_API __attribute__((visibility("default")))

#ifdef __cplusplus
#define ULVR_STATIC_ASSERT(condition, text) static_assert(condition, text)
extern "C" {
#else
#define ULVR_STATIC_ASSERT(condition, text) _Static_assert(condition, text)
#endif

/* The result callback: sender handle (0 or -1 without a sender object), message id, param1 (by
 * convention the result: >= 0 success, < 0 an error code), param2, param3, the message's text
 * (never null), its data (may be null; valid only during the call), the caller's sequence number
 * of the request, and the init record's user pointer. Its result is ignored. Calls never overlap,
 * but successive calls may come on different threads of the library. */
typedef int32_t (*ULVR_ResultCallback)(int32_t hObject, int32_t nMsgId, int32_t nParam1, int32_t nParam2,
                                       int32_t nParam3, const char* szString, void* pData, int32_t nSeq,
                                       void* pUserData);

/* The record given to ULVR_Init. */
typedef struct ULVR_InitParam {
    int32_t nLogLevel; /* used only when "SDKConfig.ini" cannot be read; > 0 turns logging on */
    ULVR_ResultCallback pfnCallback; /* may be null: results are then dropped */
    void* pUserData; /* handed back unchanged as the callback's last argument */
} ULVR_InitParam;

ULVR_STATIC_ASSERT(sizeof(ULVR_InitParam) == 24, "ULVR_InitParam is 24 bytes");
ULVR_STATIC_ASSERT(offsetof(ULVR_InitParam, nLogLevel) == 0, "nLogLevel at 0");
ULVR_STATIC_ASSERT(offsetof(ULVR_InitParam, pfnCallback) == 8, "pfnCallback at 8");
ULVR_STATIC_ASSERT(offsetof(ULVR_InitParam, pUserData) == 16, "pUserData at 16");

/* The login record, zero-filled by the caller. */
typedef struct ULVR_LoginParam {
    char szHost[128]; /* IP address, host name or device id, NUL-terminated */
    int32_t nPort; /* TCP port of the device */
    char szUser[64]; /* user name */
    char szPassword[64]; /* password in clear */
    int32_t nConnectType; /* 0 direct IP, 1 active registration, 2 P2P, 3 XTS, 4 XTC,
                             -1 or 100 decided by the host text */
} ULVR_LoginParam;

ULVR_STATIC_ASSERT(sizeof(ULVR_LoginParam) == 264, "ULVR_LoginParam is 264 bytes");
ULVR_STATIC_ASSERT(offsetof(ULVR_LoginParam, szHost) == 0, "szHost at 0");
ULVR_STATIC_ASSERT(offsetof(ULVR_LoginParam, nPort) == 128, "nPort at 128");
ULVR_STATIC_ASSERT(offsetof(ULVR_LoginParam, szUser) == 132, "szUser at 132");
ULVR_STATIC_ASSERT(offsetof(ULVR_LoginParam, szPassword) == 196, "szPassword at 196");
ULVR_STATIC_ASSERT(offsetof(ULVR_LoginParam, nConnectType) == 260, "nConnectType at 260");

/* A firmware version offered by the cloud, handed to the cloud upgrade; the device is told it as
 * "VersionName", "VersionDate" and "Length". */
typedef struct ULVR_CloudUpgradeInfo {
    char szVersionName[128]; /* NUL-terminated */
    char szVersionDate[12]; /* NUL-terminated */
    int32_t nLength; /* bytes of the firmware */
} ULVR_CloudUpgradeInfo;

ULVR_STATIC_ASSERT(sizeof(ULVR_CloudUpgradeInfo) == 144, "ULVR_CloudUpgradeInfo is 144 bytes");
ULVR_STATIC_ASSERT(offsetof(ULVR_CloudUpgradeInfo, szVersionDate) == 128, "szVersionDate at 128");
ULVR_STATIC_ASSERT(offsetof(ULVR_CloudUpgradeInfo, nLength) == 140, "nLength at 140");

/* One device found by a LAN search, zero-filled and then filled from the device's reply
 * ("NetWork.NetCommon" members of the same names); the reserved areas stay zero. */
typedef struct ULVR_DevSearchInfo {
    char szHostName[64]; /* NUL-terminated, cut to 63 characters */
    uint32_t uHostIP; /* network byte order: the reply's source address when the device answered
                        a TCP connect there at nTCPPort, else the address it reported */
    uint32_t uSubmask; /* network byte order */
    uint32_t uGateWay; /* network byte order */
    uint8_t reserved1[160];
    int32_t nHttpPort;
    int32_t nTCPPort; /* the NETIP service */
    int32_t nSSLPort;
    int32_t nUDPPort;
    int32_t nTCPMaxConn;
    char szMonMode[32];
    int32_t nMaxBps;
    uint8_t reserved2[4];
    uint8_t bUseHSDownLoad; /* 1 when the device reported a non-zero value */
    char szMAC[64]; /* as the device wrote it */
    char szSN[64]; /* serial number */
    uint8_t reserved3[3];
    int32_t nDeviceType;
    int32_t nChannelNum;
    uint8_t reserved4[188];
} ULVR_DevSearchInfo;

ULVR_STATIC_ASSERT(sizeof(ULVR_DevSearchInfo) == 624, "ULVR_DevSearchInfo is 624 bytes");
ULVR_STATIC_ASSERT(offsetof(ULVR_DevSearchInfo, uHostIP) == 64, "uHostIP at 64");
ULVR_STATIC_ASSERT(offsetof(ULVR_DevSearchInfo, uGateWay) == 72, "uGateWay at 72");
ULVR_STATIC_ASSERT(offsetof(ULVR_DevSearchInfo, nHttpPort) == 236, "nHttpPort at 236");
ULVR_STATIC_ASSERT(offsetof(ULVR_DevSearchInfo, nTCPMaxConn) == 252, "nTCPMaxConn at 252");
ULVR_STATIC_ASSERT(offsetof(ULVR_DevSearchInfo, szMonMode) == 256, "szMonMode at 256");
ULVR_STATIC_ASSERT(offsetof(ULVR_DevSearchInfo, nMaxBps) == 288, "nMaxBps at 288");
ULVR_STATIC_ASSERT(offsetof(ULVR_DevSearchInfo, bUseHSDownLoad) == 296, "bUseHSDownLoad at 296");
ULVR_STATIC_ASSERT(offsetof(ULVR_DevSearchInfo, szMAC) == 297, "szMAC at 297");
ULVR_STATIC_ASSERT(offsetof(ULVR_DevSearchInfo, szSN) == 361, "szSN at 361");
ULVR_STATIC_ASSERT(offsetof(ULVR_DevSearchInfo, nDeviceType) == 428, "nDeviceType at 428");
ULVR_STATIC_ASSERT(offsetof(ULVR_DevSearchInfo, nChannelNum) == 432, "nChannelNum at 432");

/* Starts the library: the base runtime and the networking layer (once per process) and the one
 * object that hands results to pParam's callback. 0, also when the library is already started
 * (the first callback and user pointer then stay); -99999, starting nothing, for a null pParam.
 * Any thread, but not from inside the callback; a ULVR_Init and a ULVR_UnInit of two threads run
 * one after the other. */
ULVR_API int32_t ULVR_Init(const ULVR_InitParam* pParam);

/* Stops the library: no callback is called once it has begun; it waits 4 s for work in flight,
 * then stops the networking layer and the base runtime (each waits 1 s more). 1 when the runtime's last release pass
 * still found objects to free, else 0; never an error. Harmless without ULVR_Init. Never from inside the callback. */
ULVR_API int32_t ULVR_UnInit(void);

#ifdef __cplusplus
}
#endif

#endif /* ULVAR_SDK_H */
