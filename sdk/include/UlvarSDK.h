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

/* Handles: each names one object of the library, by its kind. Aliases of int32_t (the calls are
 * unchanged); an export that makes an object returns its handle, or a negative code when it could
 * make none. An export acts only on the kinds it takes: a handle of another kind is answered as one
 * that names nothing, and its object is left alone. */
typedef int32_t ULVR_ObjectHandle; /* any object: the attribute calls and a result's sender */
typedef int32_t ULVR_DeviceHandle; /* a device object: ULVR_DevLogin, ULVR_GetDASDevHandle */
typedef int32_t ULVR_MediaHandle; /* a live, talk, playback or download session */
typedef int32_t ULVR_UpgradeHandle; /* a firmware upgrade: ULVR_DevUpgrade, ULVR_Upgrade_Cloud */
typedef int32_t ULVR_TransferHandle; /* a file sent to or fetched from a device */
typedef int32_t ULVR_TransComHandle; /* a serial port of a device in transparent use */
typedef int32_t ULVR_ServerHandle; /* the server for devices that register by themselves */
typedef int32_t ULVR_ConnectionHandle; /* a one-shot connection of the reset-password exchange */

/* The result callback: sender handle (0 or -1 without a sender object), message id, param1 (by
 * convention the result: >= 0 success, < 0 an error code), param2, param3, the message's text
 * (never null), its data (may be null; valid only during the call), the caller's sequence number
 * of the request, and the init record's user pointer. Its result is ignored. Calls never overlap,
 * but successive calls may come on different threads of the library. */
typedef int32_t (*ULVR_ResultCallback)(ULVR_ObjectHandle hObject, int32_t nMsgId, int32_t nParam1, int32_t nParam2,
                                       int32_t nParam3, const char* szString, void* pData, int32_t nSeq,
                                       void* pUserData);

/* The record given to ULVR_Init. */
typedef struct ULVR_InitParam {
    int32_t nLogLevel; /* used only when "SDKConfig.ini" cannot be read; > 0 turns on the console log
                          (standard output) of this level and above */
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
    int32_t nConnectType; /* an ULVR_ConnectType */
} ULVR_LoginParam;

/* How a login reaches the device (nConnectType). */
enum ULVR_ConnectType {
    ULVR_CONNECT_AUTO = -1, /* decided by the host text */
    ULVR_CONNECT_IP = 0, /* direct IP */
    ULVR_CONNECT_ACTIVE = 1, /* active registration */
    ULVR_CONNECT_P2P = 2,
    ULVR_CONNECT_XTS = 3,
    ULVR_CONNECT_XTC = 4,
    ULVR_CONNECT_BY_HOST = 100 /* decided by the host text, as ULVR_CONNECT_AUTO */
};

ULVR_STATIC_ASSERT(sizeof(ULVR_LoginParam) == 264, "ULVR_LoginParam is 264 bytes");
ULVR_STATIC_ASSERT(offsetof(ULVR_LoginParam, szHost) == 0, "szHost at 0");
ULVR_STATIC_ASSERT(offsetof(ULVR_LoginParam, nPort) == 128, "nPort at 128");
ULVR_STATIC_ASSERT(offsetof(ULVR_LoginParam, szUser) == 132, "szUser at 132");
ULVR_STATIC_ASSERT(offsetof(ULVR_LoginParam, szPassword) == 196, "szPassword at 196");
ULVR_STATIC_ASSERT(offsetof(ULVR_LoginParam, nConnectType) == 260, "nConnectType at 260");

/* A firmware version offered by the cloud, handed to the cloud upgrade; the device is told it as
 * "VersionName", "VersionDate" and "Length". */
typedef struct ULVR_CloudUpgradeParam {
    char szVersionName[128]; /* NUL-terminated */
    char szVersionDate[12]; /* NUL-terminated */
    int32_t nLength; /* bytes of the firmware */
} ULVR_CloudUpgradeParam;

ULVR_STATIC_ASSERT(sizeof(ULVR_CloudUpgradeParam) == 144, "ULVR_CloudUpgradeParam is 144 bytes");
ULVR_STATIC_ASSERT(offsetof(ULVR_CloudUpgradeParam, szVersionDate) == 128, "szVersionDate at 128");
ULVR_STATIC_ASSERT(offsetof(ULVR_CloudUpgradeParam, nLength) == 140, "nLength at 140");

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

/* Network settings that ULVR_ModifyDevIP broadcasts to the device named by szMAC (or szDvrMac),
 * without a login; zero-filled by the caller, texts NUL-terminated. */
typedef struct ULVR_DevNetCommonParam {
    char szHostName[64];
    uint32_t uHostIP; /* sent as the text "0x%08X" of the value */
    uint32_t uSubmask; /* as uHostIP */
    uint32_t uGateWay; /* as uHostIP */
    int32_t nHttpPort;
    int32_t nTCPPort;
    int32_t nSSLPort;
    int32_t nUDPPort;
    int32_t nTCPMaxConn;
    int32_t nMonMode;
    int32_t nMaxBps;
    int32_t nTransferPlan;
    uint8_t bUseHSDownLoad; /* sent as true or false */
    char szMAC[64]; /* the device to change */
    char szUsername[64];
    char szPassword[64]; /* the device's password as the device checks it; sent as given */
    char szDvrMac[64];
    uint8_t reserved1[3];
    int32_t nEncryptType;
    uint8_t reserved2[92]; /* not read */
} ULVR_DevNetCommonParam;

ULVR_STATIC_ASSERT(sizeof(ULVR_DevNetCommonParam) == 464, "ULVR_DevNetCommonParam is 464 bytes");
ULVR_STATIC_ASSERT(offsetof(ULVR_DevNetCommonParam, uHostIP) == 64, "uHostIP at 64");
ULVR_STATIC_ASSERT(offsetof(ULVR_DevNetCommonParam, nHttpPort) == 76, "nHttpPort at 76");
ULVR_STATIC_ASSERT(offsetof(ULVR_DevNetCommonParam, nTransferPlan) == 104, "nTransferPlan at 104");
ULVR_STATIC_ASSERT(offsetof(ULVR_DevNetCommonParam, bUseHSDownLoad) == 108, "bUseHSDownLoad at 108");
ULVR_STATIC_ASSERT(offsetof(ULVR_DevNetCommonParam, szMAC) == 109, "szMAC at 109");
ULVR_STATIC_ASSERT(offsetof(ULVR_DevNetCommonParam, szUsername) == 173, "szUsername at 173");
ULVR_STATIC_ASSERT(offsetof(ULVR_DevNetCommonParam, szPassword) == 237, "szPassword at 237");
ULVR_STATIC_ASSERT(offsetof(ULVR_DevNetCommonParam, szDvrMac) == 301, "szDvrMac at 301");
ULVR_STATIC_ASSERT(offsetof(ULVR_DevNetCommonParam, nEncryptType) == 368, "nEncryptType at 368");
/* A recording search by file (ULVR_DevFindFile), zero-filled by the caller; texts NUL-terminated. */
typedef struct ULVR_FileQueryParam {
    int32_t nChannel;
    int32_t nStreamType; /* sent as "0x%x" */
    char szBeginTime[32]; /* "2018-07-24 00:00:00" */
    char szEndTime[32];
    char szFileType[32]; /* "h264" */
    char szEvent[32]; /* "*" for every event */
} ULVR_FileQueryParam;

ULVR_STATIC_ASSERT(sizeof(ULVR_FileQueryParam) == 136, "ULVR_FileQueryParam is 136 bytes");
ULVR_STATIC_ASSERT(offsetof(ULVR_FileQueryParam, szBeginTime) == 8, "szBeginTime at 8");
ULVR_STATIC_ASSERT(offsetof(ULVR_FileQueryParam, szEndTime) == 40, "szEndTime at 40");
ULVR_STATIC_ASSERT(offsetof(ULVR_FileQueryParam, szFileType) == 72, "szFileType at 72");
ULVR_STATIC_ASSERT(offsetof(ULVR_FileQueryParam, szEvent) == 104, "szEvent at 104");

/* A recording search by time (ULVR_DevFindFileByTimeSyn); texts NUL-terminated. */
typedef struct ULVR_FileQueryByTimeParam {
    int32_t nHighChannel;
    int32_t nLowChannel;
    char szFileType[32];
    char szEvent[32];
    char szBeginTime[32];
    char szEndTime[32];
    char szHighStreamType[32];
    char szLowStreamType[32];
    int32_t nSync;
} ULVR_FileQueryByTimeParam;

ULVR_STATIC_ASSERT(sizeof(ULVR_FileQueryByTimeParam) == 204, "ULVR_FileQueryByTimeParam is 204 bytes");
ULVR_STATIC_ASSERT(offsetof(ULVR_FileQueryByTimeParam, szFileType) == 8, "szFileType at 8");
ULVR_STATIC_ASSERT(offsetof(ULVR_FileQueryByTimeParam, szBeginTime) == 72, "szBeginTime at 72");
ULVR_STATIC_ASSERT(offsetof(ULVR_FileQueryByTimeParam, szLowStreamType) == 168, "szLowStreamType at 168");
ULVR_STATIC_ASSERT(offsetof(ULVR_FileQueryByTimeParam, nSync) == 200, "nSync at 200");

/* The size of the block a search by time hands back: the device's answer from its start, zeros
 * after it. */
#define ULVR_FILE_BY_TIME_BLOCK_SIZE 46340

/* A recording calendar query (ULVR_SearchCalendarSyn); texts NUL-terminated. */
typedef struct ULVR_CalendarParam {
    int32_t nYear;
    int32_t nMonth; /* 1..12 */
    char szFileType[8];
    char szEvent[8];
    char szRev[32];
} ULVR_CalendarParam;

ULVR_STATIC_ASSERT(sizeof(ULVR_CalendarParam) == 56, "ULVR_CalendarParam is 56 bytes");
ULVR_STATIC_ASSERT(offsetof(ULVR_CalendarParam, szFileType) == 8, "szFileType at 8");
ULVR_STATIC_ASSERT(offsetof(ULVR_CalendarParam, szEvent) == 16, "szEvent at 16");
ULVR_STATIC_ASSERT(offsetof(ULVR_CalendarParam, szRev) == 24, "szRev at 24");

/* One recording found by a file search; texts NUL-terminated, the rest of each field zero. */
typedef struct ULVR_FileInfo {
    int32_t nChannel; /* 0-based, from a channel folder 001..512 of "FileName"; else 0 */
    int32_t nFileLength;
    int32_t nDiskNo;
    int32_t nSerialNo;
    int32_t nStream; /* the digit 0..4 after "](" in the file's name; else 0 */
    char szFileType[32]; /* the file's extension without its dot */
    char szTag[32]; /* the text between the first "[" of the name and the next "]" */
    char szBeginTime[32];
    char szEndTime[32];
    char szFileName[128];
} ULVR_FileInfo;

ULVR_STATIC_ASSERT(sizeof(ULVR_FileInfo) == 276, "ULVR_FileInfo is 276 bytes");
ULVR_STATIC_ASSERT(offsetof(ULVR_FileInfo, szFileType) == 20, "szFileType at 20");
ULVR_STATIC_ASSERT(offsetof(ULVR_FileInfo, szTag) == 52, "szTag at 52");
ULVR_STATIC_ASSERT(offsetof(ULVR_FileInfo, szBeginTime) == 84, "szBeginTime at 84");
ULVR_STATIC_ASSERT(offsetof(ULVR_FileInfo, szEndTime) == 116, "szEndTime at 116");
ULVR_STATIC_ASSERT(offsetof(ULVR_FileInfo, szFileName) == 148, "szFileName at 148");

/* User name, current and new password of a password change; texts NUL-terminated. */
typedef struct ULVR_UserPassParam {
    char szUserName[32];
    char szPassword[32];
    char szNewPassword[32];
} ULVR_UserPassParam;

ULVR_STATIC_ASSERT(sizeof(ULVR_UserPassParam) == 96, "ULVR_UserPassParam is 96 bytes");
ULVR_STATIC_ASSERT(offsetof(ULVR_UserPassParam, szPassword) == 32, "szPassword at 32");
ULVR_STATIC_ASSERT(offsetof(ULVR_UserPassParam, szNewPassword) == 64, "szNewPassword at 64");

/* Codes that the exports return and that param1 of a result carries (>= 0 is success). A device's
 * own refusal "Ret" r arrives as -(70000 + |r|). */
enum ULVR_ErrorCode {
    ULVR_EE_OBJ_NOT_EXIST = -1239510, /* no object under the handle, or the library is not started */
    ULVR_EE_MSG_NOT_ALIVE = -1239511, /* the message is no longer valid */
    ULVR_EE_DISCONNECTED = -100000, /* the device connection was lost before the answer */
    ULVR_EE_BAD_PARAM = -99999, /* null or empty record or text, negative length or channel */
    ULVR_EE_NOT_SUPPORTED = -99994, /* not available in this build */
    ULVR_EE_FILE_READ = -99995, /* reading the local file failed during a transfer */
    ULVR_EE_PLAYBACK_BUSY = -99992, /* a playback beside a download, or a second session of the channel */
    ULVR_EE_TIMEOUT = -99991, /* no answer in time, or a transfer without activity for 300 s */
    ULVR_EE_REPLY_UNREADABLE = -99973, /* the device's answer could not be read: not deciphered,
                                          or no JSON where the request needs JSON */
    ULVR_EE_MEDIA_SEALED = -99977, /* the device seals the session's media with the payload cipher,
                                      whose padding cannot be told from the data there: the session
                                      ended */
    ULVR_EE_BUFFER_SMALL = -99981, /* the caller's buffer is missing or too small */
    ULVR_EE_CANCELLED = -90000 /* the request was cancelled */
};

/* Ids of the messages that reach the result callback (besides the caller's own nMsgId of the raw
 * sends and the NETIP id of a message a logged-in device sends unasked). */
enum ULVR_ResultMsgId {
    ULVR_MSG_LOGIN = 12001, /* answer of ULVR_DevLogin */
    ULVR_MSG_GET_SYS_CONFIG = 12101,
    ULVR_MSG_SET_SYS_CONFIG = 12102,
    ULVR_MSG_GET_CHN_CONFIG = 12103,
    ULVR_MSG_SET_CHN_CONFIG = 12104,
    ULVR_MSG_FIND_FILE = 12105, /* param1 byte length of the ULVR_FileInfo array (0 for none) or
                                   the error, param2 the number of records */
    ULVR_MSG_SNAP = 12106, /* param1 result, param2 bytes of the JPEG picture in the data */
    ULVR_MSG_DEV_STATE = 12500, /* param1 an ULVR_DevState; param2 last error; param3 channel
                                   count */
    ULVR_MSG_ALARM = 1504,
    ULVR_MSG_ALARM_CLOSED = 5003,
    ULVR_MSG_SEARCH = 13001, /* hObject 0; param1 byte length or the search's result, param2
                                the number of ULVR_DevSearchInfo records, param3 the time-out */
    ULVR_MSG_UPGRADE = 13006, /* param1 stage, param2 value, param3 file size */
    ULVR_MSG_CLOUD_UPGRADE = 13011, /* param1 stage, param2 value (ULVR_Upgrade_Cloud) */
    ULVR_MSG_TRANS_COM_START = 12107, /* param1 the result of a serial port's first start */
    ULVR_MSG_TRANS_COM_WRITE = 12108, /* the answer of ULVR_TransComWrite */
    ULVR_MSG_TRANS_COM_DATA = 12109, /* hObject -1; the port's data: param1 its length, param2
                                        ULVR_NETIP_TRANS_COM_DATA or ULVR_NETIP_TRANS_COM_DATA_EX */
    ULVR_MSG_RESET_INFO = 1651 /* the reset-password exchange's answer */
};

/* States (param1) of ULVR_MSG_DEV_STATE. */
enum ULVR_DevState {
    ULVR_DEV_STATE_LOST = 2, /* the connection was lost */
    ULVR_DEV_STATE_LOGGED_IN = 6
};

/* The NETIP ids (param2) of a serial port's data in ULVR_MSG_TRANS_COM_DATA. */
enum ULVR_TransComDataId { ULVR_NETIP_TRANS_COM_DATA = 1581, ULVR_NETIP_TRANS_COM_DATA_EX = 1583 };

/* Stages (param1) of ULVR_MSG_UPGRADE. Stage 6 ends the upgrade with ULVR_UPGRADE_DONE or a
 * negative code; ULVR_UPGRADE_RESTARTING and ULVR_UPGRADE_OFFLINE are followed by more. */
enum ULVR_UpgradeStage {
    ULVR_UPGRADE_SENDING = 2, /* value: bytes sent */
    ULVR_UPGRADE_PROGRESS = 4, /* value: the device's progress */
    ULVR_UPGRADE_RESULT = 5, /* value: the device's result */
    ULVR_UPGRADE_END = 6
};

/* Values (param2) of ULVR_MSG_UPGRADE. */
enum ULVR_UpgradeValue {
    ULVR_UPGRADE_RESTARTING = 1, /* the device restarts */
    ULVR_UPGRADE_OFFLINE = 50, /* it went offline restarting */
    ULVR_UPGRADE_DONE = 100 /* with stage 6: the upgrade succeeded */
};

/* Starts the library: the base runtime, the device status checker and the networking layer (once
 * per process) and the one object that hands results to pParam's callback, which also gets the
 * checker's ULVR_MSG_STATUS_CHANGED. 0, also when the library is already started
 * (the first callback and user pointer then stay); ULVR_EE_BAD_PARAM, starting nothing, for a null
 * pParam. Any thread; from inside the callback it starts nothing and returns 0. A ULVR_Init and a
 * ULVR_UnInit of two threads run one after the other. */
ULVR_API int32_t ULVR_Init(const ULVR_InitParam* pParam);

/* Stops the library: it returns after a callback in progress, and no callback is called after
 * that; it destroys the device objects, media sessions, upgrades and connections the caller left
 * and waits for running searches, waits 4 s for work in flight, then ends the status checker (and a
 * LAN search a status query started) and stops the networking layer and the base runtime (each
 * waits 1 s more). 1 when it still found objects to free: objects the caller left (a device not
 * logged out, a session not stopped, a transfer or connection still running), or objects the
 * runtime's last release pass met; 0 after a clean run. Harmless without ULVR_Init (0). From inside
 * the callback it would wait for itself: it does nothing there and returns ULVR_EE_BAD_PARAM. */
ULVR_API int32_t ULVR_UnInit(void);

/* Library-wide attributes (kept while the process lives; ULVR_ATTR_ENCRYPTED_LOGIN is 1 by
 * default). Setters: >= 0 when stored, ULVR_EE_OBJ_NOT_EXIST when the library is not started; a
 * null text removes the key. Getters: the value, nDefault when absent or not started; the text
 * getter copies at most nBufSize - 1 characters and a NUL ("" when absent) and writes nothing for
 * a null pBuf or nBufSize < 1; it returns pBuf. Any thread. */
ULVR_API int32_t ULVR_SetSDKIntAttr(int32_t nKey, int32_t nValue);
ULVR_API int32_t ULVR_GetSDKIntAttr(int32_t nKey, int32_t nDefault);
ULVR_API int32_t ULVR_SetSDKStrAttr(int32_t nKey, const char* szValue);
ULVR_API char* ULVR_GetSDKStrAttr(int32_t nKey, char* pBuf, int32_t nBufSize);

/* The keys of the attributes that the library itself reads or keeps. */
enum ULVR_AttrKey {
    ULVR_ATTR_ENCRYPTED_LOGIN = 1024, /* library-wide integer: non-zero logs in encrypted */
    ULVR_ATTR_DEV_SESSION_ID = 10000, /* a device's */
    ULVR_ATTR_DEV_HOST = 10001,
    ULVR_ATTR_DEV_PORT = 10002,
    ULVR_ATTR_DEV_CONNECT_TYPE = 10003
};

/* The same per object (the device attributes ULVR_ATTR_DEV_*); ULVR_EE_OBJ_NOT_EXIST from the
 * setters when the handle is dead. */
ULVR_API int32_t ULVR_SetObjIntAttr(ULVR_ObjectHandle hObject, int32_t nKey, int32_t nValue);
ULVR_API int32_t ULVR_GetObjIntAttr(ULVR_ObjectHandle hObject, int32_t nKey, int32_t nDefault);
ULVR_API int32_t ULVR_SetObjStrAttr(ULVR_ObjectHandle hObject, int32_t nKey, const char* szValue);
ULVR_API char* ULVR_GetObjStrAttr(ULVR_ObjectHandle hObject, int32_t nKey, char* pBuf, int32_t nBufSize);

/* Present in the interface and doing nothing: ULVR_EE_NOT_SUPPORTED whatever the arguments. */
ULVR_API int32_t User_Init(int32_t nValue);
ULVR_API void User_UnInit(void);
ULVR_API int32_t User_GetDeviceList(void* p1, void* p2, void* p3, int32_t nValue);
ULVR_API int32_t User_AddDevice(void* p1, void* p2);
ULVR_API int32_t User_DeleteDevice(void* p1, void* p2, void* p3);
ULVR_API int32_t User_ChangeDeviceInfo(void* p1, void* p2, void* p3);
ULVR_API int32_t User_AlarmSubscribe_Init(void* p1);
ULVR_API int32_t User_SetServerIPPort(void* p1, void* p2, int32_t nValue);
ULVR_API int32_t User_StartAlarmSubscribe(void* p1, void* p2, void* p3, void* p4);
ULVR_API int32_t User_CancelAlarmSubscribe(void* p1, void* p2);

/* Device login. Trims the host text of pParam in place; a connection type of -1 or 100 becomes 0
 * for an address or a name with '.' or ':' (and -1 becomes 100 otherwise). Returns at once the
 * handle of a new device object (an active-registration id of type 1 reuses its registered one);
 * ULVR_EE_BAD_PARAM for a null record or an empty host, ULVR_EE_OBJ_NOT_EXIST when the library is
 * not started. The answer ULVR_MSG_LOGIN (param1 >= 0 logged in) carries nSeq; ULVR_MSG_DEV_STATE
 * follows. nTimeout <= 0 waits 10,000 ms. Any thread, the callback included. */
ULVR_API ULVR_DeviceHandle ULVR_DevLogin(ULVR_LoginParam* pParam, int32_t nTimeout, int32_t nSeq);
/* Destroys the device object (after its running work); no state message of it follows, not even
 * of a loss or a login that its link meets meanwhile. One that the callback is handling on another
 * thread ends first (the device still there for it): hold nothing that such a callback waits for
 * while logging out. From the callback it waits for nothing. A handle that names no device is left
 * alone. */
ULVR_API void ULVR_DevLogout(ULVR_DeviceHandle hDevice);

/* Bodies from a device that seals them with the payload cipher carry 1 to 16 zero bytes of padding
 * and no length. A text answer (the configuration answers and those of the commands answered as
 * they are, the login's, the calendar's, a serial port's first start) comes without it: its text
 * and one NUL. Every other body (raw answers, snapshots, the search by time, serial port data and
 * write answers, messages a device sends unasked) comes as received, the padding behind the
 * device's bytes, whose own zero bytes at their end cannot be told from it.
 *
 * A body that is no JSON (a text, a serial frame, what a stale key leaves of an answer) is no
 * answer where the request needs JSON: the configuration requests (nCmdId 1040 or 1042), the
 * commands and searches below and a serial port's first start give ULVR_EE_REPLY_UNREADABLE with it
 * (the body comes all the same, and the blocking forms copy it). The raw requests, a configuration
 * export given another nCmdId (a command of the caller's own), a serial port's write and a message
 * a device sends unasked take any body as it came: one that is no JSON comes with 0, as one
 * without "Ret", unless the payload cipher that seals it could not decipher it
 * (ULVR_EE_REPLY_UNREADABLE); what a stale key leaves cannot be told from a device's own bytes
 * there. A snapshot, the search by time and serial port data are bytes, whatever came.
 *
 * Configuration requests, answered with ULVR_MSG_GET/SET_SYS/CHN_CONFIG: the result, body length,
 * NETIP answer id, command name and the answer's JSON, with nSeq. They return the post's result
 * (>= 0), ULVR_EE_OBJ_NOT_EXIST when the device is gone or the handle names another object (the
 * answer with that code reaches the callback at once), ULVR_EE_BAD_PARAM for a null name, a
 * negative channel or length (nothing sent). A channel request names "szName.[nChannel]". pData
 * null or nDataLen 0 sends only the name. nCmdId is the NETIP request id; nTimeout <= 0 waits
 * 10,000 ms. */
ULVR_API int32_t ULVR_DevGetSysConfig(ULVR_DeviceHandle hDevice, const char* szName, int32_t nSeq, int32_t nTimeout,
                                      int32_t nCmdId);
ULVR_API int32_t ULVR_DevGetChnConfig(ULVR_DeviceHandle hDevice, int32_t nChannel, const char* szName, int32_t nSeq,
                                      int32_t nTimeout, int32_t nCmdId);
ULVR_API int32_t ULVR_DevSetSysConfig(ULVR_DeviceHandle hDevice, const char* szName, const void* pData,
                                      int32_t nDataLen, int32_t nSeq, int32_t nTimeout, int32_t nCmdId);
ULVR_API int32_t ULVR_DevSetChnConfig(ULVR_DeviceHandle hDevice, int32_t nChannel, const char* szName,
                                      const void* pData, int32_t nDataLen, int32_t nSeq, int32_t nTimeout,
                                      int32_t nCmdId);

/* A raw NETIP request nCmdId (name may be null or empty), answered with the caller's nMsgId, which
 * must lie in 12100..12499 (ULVR_EE_BAD_PARAM otherwise). The Ex form sets header byte 12, byte 13
 * and, last of the two further values, header byte 3. Results as the configuration requests. */
ULVR_API int32_t ULVR_DevSendData(ULVR_DeviceHandle hDevice, const char* szName, const void* pData, int32_t nDataLen,
                                  int32_t nSeq, int32_t nTimeout, int32_t nCmdId, int32_t nMsgId);
ULVR_API int32_t ULVR_DevSendDataEx(ULVR_DeviceHandle hDevice, const char* szName, const void* pData, int32_t nDataLen,
                                    int32_t nSeq, int32_t nTimeout, int32_t nCmdId, int32_t nMsgId, uint8_t nHeadByte12,
                                    uint8_t nHeadByte13, uint8_t nHeadExtra1, uint8_t nHeadExtra2);

/* Firmware upgrade of a logged-in device from a local file that the SDK only reads: the handle of
 * the upgrade object, which reports ULVR_MSG_UPGRADE and frees itself after stage 6 with 100 or a
 * negative code (a dead device gives ULVR_EE_OBJ_NOT_EXIST there). ULVR_EE_BAD_PARAM for a null or
 * empty path, ULVR_EE_OBJ_NOT_EXIST when the library is not started. The last two are not used. */
ULVR_API ULVR_UpgradeHandle ULVR_DevUpgrade(ULVR_DeviceHandle hDevice, const char* szFilePath, int32_t nReserved1,
                                            int32_t nReserved2);

/* Firmware upgrade of a logged-in device from its own cloud service, with the version named in
 * pParam (copied): the handle of the cloud upgrade object, which reports ULVR_MSG_CLOUD_UPGRADE
 * {param1 stage, param2 value}: stage 4 with the device's progress, stage 6 with a negative code when the
 * device refuses or fails, or reports nothing for 300 s (ULVR_EE_TIMEOUT); the object then ends.
 * ULVR_EE_BAD_PARAM for a null pParam, ULVR_EE_OBJ_NOT_EXIST for a dead device handle or when the
 * library is not started. */
ULVR_API ULVR_UpgradeHandle ULVR_Upgrade_Cloud(ULVR_DeviceHandle hDevice, const ULVR_CloudUpgradeParam* pParam);
/* Asks the device to stop the cloud upgrade, waits up to 1500 ms for the object to handle it and
 * destroys it; the object reports nothing more once it returns (reports it made before may still be
 * on their way to the callback). A handle that is no cloud upgrade of
 * ULVR_Upgrade_Cloud, or one already stopped, is left alone. */
ULVR_API void ULVR_Stop_Upgrade_Cloud(ULVR_UpgradeHandle hCloudUpgrade);

/* Results of the file transfers and of the active-registration server. */
enum {
    ULVR_MSG_SEND_FILE = 13010, /* param1 stage (2 sending, 6 ended), param2 bytes sent (stage 2) or the
                                   result (stage 6: 100 every block acknowledged, else negative),
                                   param3 file size */
    ULVR_MSG_EXPORT_FILE = 15001, /* param1 the result: the last piece's, -1 the local file could not be
                                     written (also past the process's file-size limit),
                                     ULVR_EE_TIMEOUT 300 s without a piece */
    ULVR_MSG_DAS_LISTEN = 13007, /* param1 the listen result: 0 listening, else negative */
    ULVR_MSG_DAS_DEVICE = 13008 /* a device registered: param1 the size of ULVR_DASDevInfo, data that
                                   record, text the id */
};

/* What an actively registering device told about itself, zero-filled, texts NUL-terminated. */
typedef struct ULVR_DASDevInfo {
    char szAddress[64]; /* the device's address as the server saw it */
    int32_t nPort;
    int32_t nChannelNum;
    char szDeviceID[128];
    char szDeviceType[64];
    char szUserName[64];
    char szPassword[64]; /* the device's own; never logged by the library */
    char szEncryptType[64];
    uint8_t reserved[512];
} ULVR_DASDevInfo;

ULVR_STATIC_ASSERT(sizeof(ULVR_DASDevInfo) == 968, "ULVR_DASDevInfo is 968 bytes");
ULVR_STATIC_ASSERT(offsetof(ULVR_DASDevInfo, szDeviceID) == 72, "szDeviceID at 72");
ULVR_STATIC_ASSERT(offsetof(ULVR_DASDevInfo, szEncryptType) == 392, "szEncryptType at 392");

/* Sends the local file to the logged-in device in blocks; the transfer's handle (it reports
 * ULVR_MSG_SEND_FILE and frees itself after stage 6), ULVR_EE_BAD_PARAM for a null or empty path,
 * ULVR_EE_OBJ_NOT_EXIST when the library is not started. Any thread. */
ULVR_API ULVR_TransferHandle ULVR_SendFileToDev(ULVR_DeviceHandle hDevice, const char* szFilePath, int32_t nReserved1,
                                                int32_t nReserved2);
/* Fetches the device's file into szLocalPath in pieces of 20,480 bytes (nOption 20480: one piece
 * only); the export's handle (it reports ULVR_MSG_EXPORT_FILE once and frees itself), the same
 * errors as ULVR_SendFileToDev. A failed export leaves what was at the path as it was. Under the
 * payload cipher (a device that seals its bodies) zero bytes at the very end of the file cannot be
 * told from the cipher's padding, which carries no length: the file is written without them, and
 * the library's log line at the export's end says how many (at most 15) were in doubt. A piece
 * longer than asked is the last one written. Under the cipher one longer only by zero bytes reads
 * as a full piece and is taken as one, without those zero bytes; the next piece is read as any
 * piece, and when it is empty those zero bytes are in doubt at the file's end.
 * Any thread. */
ULVR_API ULVR_TransferHandle ULVR_ExportFileFromDev(ULVR_DeviceHandle hDevice, const char* szLocalPath, int32_t nOption,
                                                    int32_t nReserved1, int32_t nReserved2);
/* Starts the server for devices that register by themselves on nPort (every local address;
 * szAddress names it in logs): the server's handle, the listen result following as
 * ULVR_MSG_DAS_LISTEN and every registration as ULVR_MSG_DAS_DEVICE; ULVR_EE_BAD_PARAM for a port
 * outside 1..65535, ULVR_EE_OBJ_NOT_EXIST when the library is not started. A registration naming a
 * user is taken only with the user and password of a ULVR_DevLogin of connection type 1 for that id,
 * when one was made; an id registered from one address is not taken over from another while its
 * connection lives. Any thread. */
ULVR_API ULVR_ServerHandle ULVR_StartDASServer(const char* szAddress, int32_t nPort);
/* Stops the server and the device connections it handed over: 0, or ULVR_EE_OBJ_NOT_EXIST for a
 * handle that is no running server. */
ULVR_API int32_t ULVR_StopDASServer(ULVR_ServerHandle hServer);

/* The reset-password information exchange without login: one NETIP request 1650 named szCmdName
 * (its body pData when given) to the device at szAddress:nPort over a connection of its own. The
 * connection's handle, ULVR_EE_BAD_PARAM for a null or empty address, a port outside 1..65535 or a
 * negative length, ULVR_EE_OBJ_NOT_EXIST when the library is not started. The result comes once
 * as ULVR_MSG_RESET_INFO: param1 the reply body length, param2 the result (a failure to connect, a
 * lost link or nTimeout (<= 0: 10,000 ms) passing without reply give a negative param2 and no
 * body, a reply of more than 1,000,000 bytes with its 20-byte header ULVR_EE_REPLY_UNREADABLE),
 * param3 the reply's session id, the reply's command name and body, and the reply's NETIP
 * sequence (nSeq on a failure). */
ULVR_API ULVR_ConnectionHandle ULVR_GetResetPswInfo(int32_t nPort, const char* szAddress, const char* szCmdName,
                                                    int32_t nSeq, int32_t nTimeout);
ULVR_API ULVR_ConnectionHandle ULVR_SetResetPswInfo(int32_t nPort, const char* szAddress, const char* szCmdName,
                                                    const void* pData, int32_t nDataLen, int32_t nSeq,
                                                    int32_t nTimeout);

/* The device object registered under an active-registration id, 0 when there is none. */
ULVR_API ULVR_DeviceHandle ULVR_GetDASDevHandle(const char* szDeviceId);

/* LAN search on a thread of its own (about 4 s whatever nTimeout says): 0 at once, then
 * ULVR_MSG_SEARCH with the ULVR_DevSearchInfo records; ULVR_EE_OBJ_NOT_EXIST when the library is
 * not started. */
ULVR_API int32_t ULVR_SearchDevices(int32_t nTimeout);

/* The 8-character device password hash and a NUL into pOut: 1, or 0 (pOut untouched) for a null
 * text or pOut, or nLen outside 9..512. */
ULVR_API int32_t ULVR_EncryptPassword(const char* szPassword, char* pOut, int32_t nLen);

/* A text put before every login's password, before the encryption (nMode 1) or after it (nMode
 * 0); a null text removes it. 1. */
ULVR_API int32_t ULVR_SetDevPwdEx(int32_t nMode, const char* szText);

/* The device status checker. */
enum {
    ULVR_EE_NO_CHECKER = -99990, /* the status checker does not exist: the library is not started */
    ULVR_MSG_STATUS_ANSWER = 13013, /* hObject -1; param1 the device's reported mask (bit k: server
                                       kind k answered online or asleep), text the device id, nSeq
                                       the caller's */
    ULVR_MSG_STATUS_CHANGED = 13014 /* hObject -1; param1 the new reported mask, param2 the kind
                                       that changed it, text the device id */
};

/* Asks for the reachability of every ";"-separated device id (a serial number: kinds P2P, IP, XTS
 * and XTC; an address "host" or "host:port": IP by a TCP connect, port 34567 by default); starts a
 * LAN search to refresh what the library knows. 0 at once; then one ULVR_MSG_STATUS_ANSWER per id
 * when enough kinds have answered or nTimeoutSec has passed, and ULVR_MSG_STATUS_CHANGED whenever a
 * device's mask changes later. ULVR_EE_NO_CHECKER when the library is not started,
 * ULVR_EE_BAD_PARAM for a null list. Any thread. */
ULVR_API int32_t ULVR_GetDevServerStatus(const char* szDevIds, int32_t nSeq, int32_t nTimeoutSec);
/* Forgets the ";"-separated ids: their open queries get no answer. Any thread. */
ULVR_API void ULVR_CancelDevServerStatusListen(const char* szDevIds);

/* The NAT-traversal library's entry points, which the library's own NAT-traversal transport calls.
 * This build carries no such library: each function answers as one that never starts (the results
 * below), so the transport never connects, every status query of the kinds P2P, XTS and XTC is
 * answered from what the library already knows, and no callback is ever called. A build may put a
 * working library behind the same names. Arguments are not read; any thread. */

/* The callbacks that xtsnat_init is given: a session connected, closed (with a reason), or bytes
 * arrived on it. The last three slots are null. */
typedef struct ULVR_NatCallbacks {
    void (*pfnConnected)(int32_t nSession);
    void (*pfnClosed)(int32_t nSession, int32_t nReason);
    void (*pfnData)(int32_t nSession, const char* pData, int32_t nLength);
    void* pReserved[3];
} ULVR_NatCallbacks;

ULVR_STATIC_ASSERT(sizeof(ULVR_NatCallbacks) == 48, "ULVR_NatCallbacks is 48 bytes");

/* One device id of a status query as xtsnat_status_query is given it. */
typedef struct ULVR_DevStatusQuery {
    char szDevId[64]; /* NUL-terminated, cut to 63 characters */
    int32_t nMask; /* bit k asks for server kind k (0 P2P, 11 XTS, 12 XTC, ...) */
    int32_t nReserved;
} ULVR_DevStatusQuery;

ULVR_STATIC_ASSERT(sizeof(ULVR_DevStatusQuery) == 72, "ULVR_DevStatusQuery is 72 bytes");
ULVR_STATIC_ASSERT(offsetof(ULVR_DevStatusQuery, nMask) == 64, "nMask at 64");

/* Starts the library with a configuration (the transport passes null) and its callbacks: -1, it
 * does not start. */
ULVR_API int32_t xtsnat_init(void* pConfig, ULVR_NatCallbacks* pCallbacks);
/* An older connect that nothing calls: -1. */
ULVR_API int32_t xtsnat_connect(void* pParam, int32_t nParam1, int32_t nParam2);
/* Opens a session to the device szDevId over szType "xts" or "xtc" (the transport passes 1 and 0):
 * the session number above 0; here -1. */
ULVR_API int32_t xtsnat_connect_ex(const char* szDevId, int32_t nParam1, int32_t nParam2, const char* szType);
/* Writes nLength bytes into the session (the transport passes 1): the bytes written, 0 or less on
 * failure; here -1. */
ULVR_API int32_t xtsnat_adv_safe_send(int32_t nSession, const char* pData, int32_t nLength, int32_t nFlag);
/* Whether the started library is ready (above 0): 1. */
ULVR_API int32_t xtsnat_get_status(void);
/* Closes the session; nothing here. */
ULVR_API void xtsnat_close(int32_t nSession);
/* Stops the library: -1. */
ULVR_API int32_t xtsnat_exit(void);
/* The function that gets the library's status reports (JSON texts): -1. */
ULVR_API int32_t xtsnat_status_query_callback_set(int32_t (*pfnReport)(const char* szReport));
/* Asks for the status of one device (the transport passes 0): 0 or more when asked; here -1. */
ULVR_API int32_t xtsnat_status_query(const ULVR_DevStatusQuery* pQuery, int32_t nFlag);
/* Drops the status query of the device: NULL. */
ULVR_API void* xtsnat_status_query_cancel(const char* szDevId);

/* Changes a device's network settings without a login: broadcasts pParam as NETIP 1532 on UDP
 * 34569 from every local IPv4 address and waits up to nWaitMs for the answer of the device that
 * pParam's MAC (or DvrMac) names; answers of other devices are ignored. The answer's length when
 * the device accepted ("Ret" 100); 0 for nSize other than 464, a null pParam, a socket failure or
 * a refusal; -1 when the device did not answer in time. Blocks the calling thread. */
ULVR_API int32_t ULVR_ModifyDevIP(const ULVR_DevNetCommonParam* pParam, int32_t nSize, int32_t nWaitMs);
/* Live media. The media callback of a session: the handle of the channel that sent the report, its
 * data pointer (may be null), param1 (for media: the data length), 1 for a parsed frame or else the
 * report's message id, for a parsed frame its ULVR_MediaFrameInfo or else the data pointer again
 * (the start of the frame or block; null without data), 112 for a parsed frame or else param3, and
 * the record's user pointer. Reports of one session never overlap; those of different sessions and
 * the result callback may run at the same time. Data and descriptor are valid only during the call.
 * A session reports its open answer (ULVR_MSG_MEDIA_REAL_PLAY with param1 = the result),
 * ULVR_MSG_MEDIA_STATE and its media: ULVR_MSG_MEDIA_LIVE with param3 0 for raw blocks.
 * Media that the device seals with the payload cipher (its ids missing from the device's
 * "NotEncryptMsgID") carry 1 to 16 zero bytes of padding per message and no count of them: a parsed
 * session (live, playback or download) reads its frames back where the frame stream's unit headers
 * decide which zeros are data; where two readings still fit alike, the units they differ on are
 * passed over and the session goes on from the next unit header, as after a gap in the stream: the
 * video frames after them wait for the next key frame; audio frames go on, without a time (a time
 * stamp of 0) where the stream's first key frame was passed over, until the next dated unit. So are
 * the units a reading still holds when its link starts over or the session ends, and a recording
 * whose last unit stays in doubt passes it over and ends as a recording ends. The log says how many
 * units each loss passed over, in a line of its own while a session's losses are few, and otherwise
 * counted together in a line every 10 s at most; each is in the log before a session that ends by
 * itself reports its end, and before a stop returns. A face picture with its trailing block is
 * exact. A raw session, a picture without a trailing block and a parsed session where the headers
 * leave no reading, or more than the reader follows, log why (with ULVR_EE_MEDIA_SEALED) and end
 * after the last exact frame (the units of a body that no reading fits are passed over, told), as
 * their kind ends: after the open answer, ULVR_MSG_MEDIA_STATE with ULVR_MEDIA_STOPPED (live, face
 * and talk) or ULVR_MEDIA_RECORDING_ENDED (playback and download), ULVR_EE_MEDIA_SEALED as the
 * report's last error; nothing follows it, and the handle is dead. */
typedef void (*ULVR_MediaCallback)(ULVR_MediaHandle hObject, char* pData, int32_t nParam1, int32_t nType, void* pInfo,
                                   int32_t nInfoSize, void* pUserData);

/* The live request. */
typedef struct ULVR_RealPlayParam {
    int32_t nChannel; /* camera channel, 0-based */
    int32_t nStreamType; /* 0 main, 1 first extra, 2 third */
    int32_t nParseFlag; /* 1: one callback per frame with its descriptor; else raw blocks */
    int32_t nReserved;
    ULVR_MediaCallback pfnCallback;
    void* pUserData;
} ULVR_RealPlayParam;

ULVR_STATIC_ASSERT(sizeof(ULVR_RealPlayParam) == 32, "ULVR_RealPlayParam is 32 bytes");
ULVR_STATIC_ASSERT(offsetof(ULVR_RealPlayParam, nParseFlag) == 8, "nParseFlag at 8");
ULVR_STATIC_ASSERT(offsetof(ULVR_RealPlayParam, pfnCallback) == 16, "pfnCallback at 16");
ULVR_STATIC_ASSERT(offsetof(ULVR_RealPlayParam, pUserData) == 24, "pUserData at 24");

/* The descriptor of one parsed frame. */
typedef struct ULVR_MediaFrameInfo {
    unsigned char* pFrame; /* first byte of the unit */
    unsigned char* pPayload; /* first byte of the payload, inside the unit */
    int32_t nFrameLen;
    int32_t nPayloadLen;
    int32_t nType; /* 1 video, 2 audio, 3 information */
    int32_t nSubType; /* video: 0 key frame, 1 other */
    int32_t nCodec;
    int32_t nYear, nMonth, nDay, nHour, nMinute, nSecond;
    int32_t nReserved;
    int64_t nTimeStamp; /* ms */
    int32_t nFrameRate;
    int32_t nWidth;
    int32_t nHeight;
    int32_t nChannels;
    int32_t nBitsPerSample;
    int32_t nSampleRate;
    int32_t nVideoFlags;
    int32_t nKeyByte;
    int64_t nPosition; /* of the unit in the stream */
} ULVR_MediaFrameInfo;

ULVR_STATIC_ASSERT(sizeof(ULVR_MediaFrameInfo) == 112, "ULVR_MediaFrameInfo is 112 bytes");
ULVR_STATIC_ASSERT(offsetof(ULVR_MediaFrameInfo, nType) == 24, "nType at 24");
ULVR_STATIC_ASSERT(offsetof(ULVR_MediaFrameInfo, nYear) == 36, "nYear at 36");
ULVR_STATIC_ASSERT(offsetof(ULVR_MediaFrameInfo, nTimeStamp) == 64, "nTimeStamp at 64");
ULVR_STATIC_ASSERT(offsetof(ULVR_MediaFrameInfo, nKeyByte) == 100, "nKeyByte at 100");
ULVR_STATIC_ASSERT(offsetof(ULVR_MediaFrameInfo, nPosition) == 104, "nPosition at 104");

/* The face-image request. */
typedef struct ULVR_FaceImageParam {
    int32_t nChannel; /* must be 0 */
    int32_t nImageTypeMask;
    char szIntelType[64]; /* intelligent analysis type */
    ULVR_MediaCallback pfnCallback;
    void* pUserData;
} ULVR_FaceImageParam;

ULVR_STATIC_ASSERT(sizeof(ULVR_FaceImageParam) == 88, "ULVR_FaceImageParam is 88 bytes");
ULVR_STATIC_ASSERT(offsetof(ULVR_FaceImageParam, pfnCallback) == 72, "pfnCallback at 72");

/* The talk request. */
typedef struct ULVR_TalkParam {
    int32_t nBitRate;
    int32_t nSampleRate; /* Hz */
    int32_t nBitsPerSample;
    char szEncodeType[64]; /* for example "G711_ALAW" */
    int32_t nParseFlag; /* 1: the device's audio as parsed frames */
    ULVR_MediaCallback pfnCallback;
    void* pUserData;
} ULVR_TalkParam;

ULVR_STATIC_ASSERT(sizeof(ULVR_TalkParam) == 96, "ULVR_TalkParam is 96 bytes");
ULVR_STATIC_ASSERT(offsetof(ULVR_TalkParam, nParseFlag) == 76, "nParseFlag at 76");
ULVR_STATIC_ASSERT(offsetof(ULVR_TalkParam, pfnCallback) == 80, "pfnCallback at 80");

/* Messages of a media session (nType of the media callback). */
enum ULVR_MediaMsgId {
    ULVR_MSG_MEDIA_REAL_PLAY = 12002, /* open answer of ULVR_MediaRealPlay: param1 the result */
    ULVR_MSG_MEDIA_FACE_IMAGE = 12003, /* open answer of ULVR_MediaGetFaceImage */
    ULVR_MSG_MEDIA_TALK = 12007, /* open answer of the talk exports */
    ULVR_MSG_MEDIA_FACE_PICTURE = 2064, /* a picture: param1 its length; a trailing block follows
                                           it after a 4-byte marker when the picture is shorter
                                           than the data */
    ULVR_MSG_MEDIA_TALK_AUDIO = 1432, /* the device's talk audio */
    ULVR_MSG_MEDIA_STATE = 13002, /* nInfoSize: nothing; param1 an ULVR_MediaState (the report's
                                     last error, ULVR_EE_MEDIA_SEALED when the session ends on
                                     sealed media, is its param2, which the callback does not
                                     pass on) */
    ULVR_MSG_MEDIA_LIVE = 1412, /* a raw live block */
    ULVR_MEDIA_PARSED_FRAME = 1 /* a parsed frame with its descriptor */
};

/* States (param1) of ULVR_MSG_MEDIA_STATE. */
enum ULVR_MediaState {
    ULVR_MEDIA_STOPPED = 2, /* live: stopped; recorded: the playback link is down */
    ULVR_MEDIA_CONNECTING = 3, /* recorded: the playback link is connecting */
    ULVR_MEDIA_LINK_UP = 4, /* recorded: the playback link is up */
    ULVR_MEDIA_STREAMING = 8, /* streaming, or playing */
    ULVR_MEDIA_RECORDING_ENDED = 9 /* recorded: the recording ended */
};

/* Opens a live stream of the device: the handle of the session at once (also when the device is
 * gone or the handle names no device: the callback then sees the open answer with -1 and the
 * handle is dead); the open answer follows once the device starts streaming or nTimeout (<= 0:
 * 10,000 ms) passes, and the channel keeps reconnecting until it is stopped. ULVR_EE_BAD_PARAM for
 * a null record or callback, or a negative channel; ULVR_EE_OBJ_NOT_EXIST when the library is not
 * started. Any thread. */
ULVR_API ULVR_MediaHandle ULVR_MediaRealPlay(ULVR_DeviceHandle hDevice, const ULVR_RealPlayParam* pParam, int32_t nSeq,
                                             int32_t nTimeout);
/* Opens the push of face pictures (nChannel must be 0, else ULVR_EE_BAD_PARAM and nothing is
 * made); otherwise as ULVR_MediaRealPlay. */
ULVR_API ULVR_MediaHandle ULVR_MediaGetFaceImage(ULVR_DeviceHandle hDevice, const ULVR_FaceImageParam* pParam,
                                                 int32_t nSeq, int32_t nTimeout);
/* Opens two-way talk with the device, or with the camera on channel nChannel of a recorder: the
 * handle of the talk session (as ULVR_MediaRealPlay; the open time-out is 10,000 ms). */
ULVR_API ULVR_MediaHandle ULVR_StartTalk(ULVR_DeviceHandle hDevice, const ULVR_TalkParam* pParam);
ULVR_API ULVR_MediaHandle ULVR_Talk_NVRCrossIPC(ULVR_DeviceHandle hDevice, int32_t nChannel,
                                                const ULVR_TalkParam* pParam);
/* Sends nLen bytes of 16-bit PCM (copied) to the device as G.711 A-law talk blocks. The post's
 * result; ULVR_EE_OBJ_NOT_EXIST when the handle names no talk session (gone, or another kind),
 * ULVR_EE_BAD_PARAM for a negative length or no data with a length. */
ULVR_API int32_t ULVR_SendTalkData(ULVR_MediaHandle hTalk, const char* pData, int32_t nLen);
/* Opens the device's serial port szCommName (may be empty) for transparent use: the handle of the
 * port object at once. Its reports reach the result callback: ULVR_MSG_TRANS_COM_START once
 * (param1 the result of the first start; a negative one ends the object, ULVR_EE_OBJ_NOT_EXIST for
 * a gone device), ULVR_MSG_TRANS_COM_DATA for the port's data (the bytes as data; under the payload
 * cipher with its padding). The port is started again on every new login of the device, every 5 s
 * after a refusal. */
ULVR_API ULVR_TransComHandle ULVR_OpenTransCom(ULVR_DeviceHandle hDevice, const char* szCommName);
/* Stops the transparent mode, waits up to 1500 ms for that and destroys the port object; a handle
 * that names no port object is left alone. */
ULVR_API void ULVR_CloseTransCom(ULVR_TransComHandle hTransCom);
/* Writes nLen bytes to the serial port through the device (NETIP 1576 for nComType 1, else 1572);
 * the answer reaches the result callback as ULVR_MSG_TRANS_COM_WRITE with nSeq. The post's result;
 * ULVR_EE_BAD_PARAM for a negative length or no data with a length. */
ULVR_API int32_t ULVR_TransComWrite(ULVR_DeviceHandle hDevice, int32_t nComType, const void* pData, int32_t nLen,
                                    int32_t nSeq);
/* Stops a media session: asks the device to stop, waits up to 6000 ms for that and destroys the
 * channel; reports the session made before may still be on their way to the media callback. 0,
 * also for a handle already gone; ULVR_EE_OBJ_NOT_EXIST, with nothing ended, for a handle that
 * names another object than a media session (a device, a server). */
ULVR_API int32_t ULVR_MediaStop(ULVR_MediaHandle hMedia);
/* The same without waiting: 0 at once; the session ends when the device answered its stop or after
 * 6000 ms. ULVR_EE_OBJ_NOT_EXIST for a handle of another object, which stays. */
ULVR_API int32_t ULVR_MediaStopAsyn(ULVR_MediaHandle hMedia);
/* Device commands of a logged-in device. They return the post's result (>= 0),
 * ULVR_EE_OBJ_NOT_EXIST for a handle that names no live device (a request's answer with that code
 * reaches the callback at once), ULVR_EE_BAD_PARAM for a missing text or record or a negative
 * channel. */

/* bOn non-zero: the device's alarm reports come as ULVR_MSG_ALARM (text: the report) from now on
 * and after every new login; 0 stops them. No answer of its own. */
ULVR_API int32_t ULVR_DevSetAlarmListener(ULVR_DeviceHandle hDevice, int32_t bOn);
/* Moves the PTZ head of nChannel by szCommand (e.g. "DirectionLeft") at nSpeed: the device object
 * repeats the request every 300 ms while further calls keep coming within 16 s of one another, and
 * stops by itself after 16 s without one. bStop non-zero stops the movement of that channel. No
 * answer. */
ULVR_API int32_t ULVR_DevPtzControl(ULVR_DeviceHandle hDevice, int32_t nChannel, const char* szCommand, int32_t nSpeed,
                                    uint8_t bStop);
/* Presets and tours ("OPPTZControl"), each answered with ULVR_MSG_SET_SYS_CONFIG (sequence 0). */
ULVR_API int32_t ULVR_DevPtzPreset(ULVR_DeviceHandle hDevice, int32_t nChannel, const char* szCommand, int32_t nPreset);
ULVR_API int32_t ULVR_SetPtzTourPoint(ULVR_DeviceHandle hDevice, int32_t nChannel, int32_t nPreset, int32_t nStep,
                                      int32_t nTour, uint8_t bAdd);
ULVR_API int32_t ULVR_DevPtzTour(ULVR_DeviceHandle hDevice, int32_t nChannel, int32_t nTour, uint8_t bStart);
ULVR_API int32_t ULVR_DeleteDevPtzTour(ULVR_DeviceHandle hDevice, int32_t nChannel, int32_t nTour);
/* Recording search by file: ULVR_MSG_FIND_FILE with the ULVR_FileInfo array as data and nSeq; no
 * recording gives param1 = param2 = 0. nTimeout <= 0 waits 10,000 ms. */
ULVR_API int32_t ULVR_DevFindFile(ULVR_DeviceHandle hDevice, const ULVR_FileQueryParam* pQuery, int32_t nTimeout,
                                  int32_t nSeq);
/* Sets the device's clock to szTime ("YYYY-MM-DD hh:mm:ss", at most 63 characters); null or ""
 * sends this computer's local time. Answered with ULVR_MSG_SET_SYS_CONFIG and nSeq. */
ULVR_API int32_t ULVR_DevSynTime(ULVR_DeviceHandle hDevice, const char* szTime, int32_t nSeq);
/* A JPEG picture of nChannel: ULVR_MSG_SNAP with the picture as data and nSeq. pReserved is not
 * used. */
ULVR_API int32_t ULVR_DevSnap(ULVR_DeviceHandle hDevice, int32_t nChannel, void* pReserved, int32_t nSeq);
/* Asks the device for a key frame of nChannel's stream nStreamType; no answer reaches the
 * callback. */
ULVR_API int32_t ULVR_MakeKeyFrame(ULVR_DeviceHandle hDevice, int32_t nChannel, int32_t nStreamType);
/* Changes the password of pUser's user (texts as the device expects them), answered with
 * ULVR_MSG_SET_SYS_CONFIG and nSeq; nReserved is not used. -1 when the request cannot be made. */
ULVR_API int32_t ULVR_DevModifyIPConfig(ULVR_DeviceHandle hDevice, const ULVR_UserPassParam* pUser, int32_t nReserved,
                                        int32_t nSeq, int32_t nTimeout);

/* Blocking forms: each sends the request of its twin above and waits on the caller's thread for
 * the answer, which then never reaches the callback as the twin's result id. nTimeout <= 0 waits
 * 10,000 ms. Results: the device's result (param1 of the answer) or ULVR_EE_TIMEOUT without an
 * answer in time (a reply that comes later reaches the callback as a message the device sent
 * unasked, under its NETIP id); ULVR_EE_BUFFER_SMALL when the answer has data and the buffer is missing or
 * smaller than the data, with the data's length in *pnLen and the buffer untouched. A buffer
 * receives the data and *pnLen its length. They hold the calling thread for the whole wait, also
 * when called from the callback; a ULVR_UnInit of another thread ends the wait at once with
 * ULVR_EE_CANCELLED, as it answers a blocking call made while it runs. */

/* The device handle once logged in; else the login's error, ULVR_EE_TIMEOUT after nTimeout +
 * 1000 ms or a stop's ULVR_EE_CANCELLED, and the device object is gone (so that the stop counts it
 * as none the caller left). ULVR_EE_BAD_PARAM for a null record or empty host. The state message
 * ULVR_MSG_DEV_STATE still reaches the callback. */
ULVR_API ULVR_DeviceHandle ULVR_DevLoginSyn(ULVR_LoginParam* pParam, int32_t nTimeout);
ULVR_API int32_t ULVR_DevGetSysConfigSyn(ULVR_DeviceHandle hDevice, const char* szName, char* pBuf, int32_t* pnLen,
                                         int32_t nTimeout, int32_t nCmdId);
ULVR_API int32_t ULVR_DevGetChnConfigSyn(ULVR_DeviceHandle hDevice, int32_t nChannel, const char* szName, char* pBuf,
                                         int32_t* pnLen, int32_t nTimeout, int32_t nCmdId);
/* pOutBuf or pnOutLen null: the answer is not copied and the device's result returned. */
ULVR_API int32_t ULVR_DevSetSysConfigSyn(ULVR_DeviceHandle hDevice, const char* szName, const void* pData,
                                         int32_t nDataLen, char* pOutBuf, int32_t* pnOutLen, int32_t nTimeout,
                                         int32_t nCmdId);
ULVR_API int32_t ULVR_DevSetChnConfigSyn(ULVR_DeviceHandle hDevice, int32_t nChannel, const char* szName,
                                         const void* pData, int32_t nDataLen, char* pOutBuf, int32_t* pnOutLen,
                                         int32_t nTimeout, int32_t nCmdId);
/* The JPEG picture into pBuf; waits 10,000 ms. ULVR_EE_BAD_PARAM for a negative channel. */
ULVR_API int32_t ULVR_ULVR_DevSnapSyn(ULVR_DeviceHandle hDevice, int32_t nChannel, void* pReserved, char* pBuf,
                                      int32_t* pnLen);
/* The number of records copied into pFiles (at most nMaxCount), 0 when none matched; the error
 * when the search failed; ULVR_EE_BUFFER_SMALL for a null pQuery, a null pFiles or nMaxCount < 1. */
ULVR_API int32_t ULVR_DevFindFileSyn(ULVR_DeviceHandle hDevice, const ULVR_FileQueryParam* pQuery,
                                     ULVR_FileInfo* pFiles, int32_t nMaxCount, int32_t nTimeout);
/* The length of the device's answer body, with the ULVR_FILE_BY_TIME_BLOCK_SIZE-byte block copied
 * into pBlock (when not null); the error when the search failed; ULVR_EE_BUFFER_SMALL for a null
 * pQuery. */
ULVR_API int32_t ULVR_DevFindFileByTimeSyn(ULVR_DeviceHandle hDevice, const ULVR_FileQueryByTimeParam* pQuery,
                                           void* pBlock, int32_t nTimeout);
/* As ULVR_DevFindFileByTimeSyn, copying the 4-byte day mask (bit d-1 for day d) into pMask. */
ULVR_API int32_t ULVR_SearchCalendarSyn(ULVR_DeviceHandle hDevice, const ULVR_CalendarParam* pParam, void* pMask,
                                        int32_t nTimeout);
/* A LAN search (it broadcasts): the number of records copied into pArray (at most nMaxCount), 0
 * when none answered; the search ends within the call's wait of 6,000 ms, however many new devices
 * keep answering. ULVR_EE_BAD_PARAM for a null pArray or nMaxCount < 1; ULVR_EE_OBJ_NOT_EXIST when
 * the library is not started, as the other blocking calls answer. */
ULVR_API int32_t ULVR_SearchDevicesSyn(ULVR_DevSearchInfo* pArray, int32_t nMaxCount);

/* Recorded media: playback and download of a device's recordings, by time or by file name. The
 * session reports through the record's media callback: its open answer (the open id below with
 * param1 = 0 once the device's playback link took it, or the failure: ULVR_EE_PLAYBACK_BUSY beside
 * a download or a second session of the channel, ULVR_EE_BAD_PARAM for a channel above 255),
 * ULVR_MSG_MEDIA_STATE (an ULVR_MediaState), its media (ULVR_MSG_MEDIA_PLAYBACK,
 * ULVR_MSG_MEDIA_DOWNLOAD; parsed frames as for live media) and
 * ULVR_MSG_MEDIA_SEEK_DONE after a seek. A download ends itself at its end; a playback ends itself
 * once its key frames pass the end time by more than 16 s, and otherwise waits for ULVR_MediaStop.
 * An empty or unreadable end time means no end time. */
typedef struct ULVR_RecordPlayParam {
    int32_t nChannel; /* camera channel, 0-255 */
    int32_t nStreamType; /* 0 main, 1 first extra */
    char szStartTime[32]; /* "YYYY-MM-DD hh:mm:ss" */
    char szEndTime[32];
    char szFileName[64]; /* the by-name forms: the recording's name as the file search lists it */
    int32_t nParseFlag; /* 1: one callback per frame with its descriptor; else raw blocks */
    char szIntelEvent[64]; /* intelligent playback event, for example "ALL" */
    int32_t nIntelSpeed; /* intelligent playback speed */
    ULVR_MediaCallback pfnCallback;
    void* pUserData;
} ULVR_RecordPlayParam;

ULVR_STATIC_ASSERT(sizeof(ULVR_RecordPlayParam) == 224, "ULVR_RecordPlayParam is 224 bytes");
ULVR_STATIC_ASSERT(offsetof(ULVR_RecordPlayParam, szFileName) == 72, "szFileName at 72");
ULVR_STATIC_ASSERT(offsetof(ULVR_RecordPlayParam, nParseFlag) == 136, "nParseFlag at 136");
ULVR_STATIC_ASSERT(offsetof(ULVR_RecordPlayParam, nIntelSpeed) == 204, "nIntelSpeed at 204");
ULVR_STATIC_ASSERT(offsetof(ULVR_RecordPlayParam, pfnCallback) == 208, "pfnCallback at 208");

enum ULVR_RecordMsgId {
    ULVR_MSG_MEDIA_PLAY_BY_TIME = 12004, /* open answers */
    ULVR_MSG_MEDIA_DOWNLOAD_BY_TIME = 12005,
    ULVR_MSG_MEDIA_DOWNLOAD_BY_NAME = 12006,
    ULVR_MSG_MEDIA_PLAY_BY_NAME = 12012,
    ULVR_MSG_MEDIA_PLAYBACK = 1422, /* a raw playback block */
    ULVR_MSG_MEDIA_DOWNLOAD = 1426, /* a raw download block */
    ULVR_MSG_MEDIA_SEEK_DONE = 12304 /* param1: the device's answer to the stop before the seek */
};

/* Open a session: its handle at once (as ULVR_MediaRealPlay). ULVR_EE_BAD_PARAM for a null record
 * or callback. The by-name playback asks for stream type 0; the by-name download sends no
 * intelligent playback event or speed. Any thread. */
ULVR_API ULVR_MediaHandle ULVR_MediaRecordPlay(ULVR_DeviceHandle hDevice, const ULVR_RecordPlayParam* pParam,
                                               int32_t nSeq, int32_t nTimeout);
ULVR_API ULVR_MediaHandle ULVR_MediaRecordPlayByName(ULVR_DeviceHandle hDevice, const ULVR_RecordPlayParam* pParam,
                                                     int32_t nSeq, int32_t nTimeout);
ULVR_API ULVR_MediaHandle ULVR_MediaRecordDownload(ULVR_DeviceHandle hDevice, const ULVR_RecordPlayParam* pParam,
                                                   int32_t nSeq, int32_t nTimeout);
ULVR_API ULVR_MediaHandle ULVR_MediaRecordDownloadByName(ULVR_DeviceHandle hDevice, const ULVR_RecordPlayParam* pParam,
                                                         int32_t nSeq, int32_t nTimeout);
/* Pause (bPause non-zero) or continue a session; a pause while paused or a continue while playing
 * sends nothing. The post's result; ULVR_EE_OBJ_NOT_EXIST for a session that is gone and for a
 * handle that names no playback or download session (as for the two below). */
ULVR_API int32_t ULVR_MediaPause(ULVR_MediaHandle hSession, uint8_t bPause);
/* Moves a playing or paused session to szTime ("YYYY-MM-DD hh:mm:ss"): the data before it is
 * dropped and ULVR_MSG_MEDIA_SEEK_DONE follows. The post's result. */
ULVR_API int32_t ULVR_MediaSeekToTime(ULVR_MediaHandle hSession, const char* szTime);
/* nSpeed > 0 faster by nSpeed, otherwise slower by -nSpeed. The post's result. */
ULVR_API int32_t ULVR_MediaSetSpeed(ULVR_MediaHandle hSession, int32_t nSpeed);

#ifdef __cplusplus
}
#endif

#endif /* ULVAR_SDK_H */
