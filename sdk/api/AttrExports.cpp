// The attribute exports: library-wide attributes live on the data centre's message object, the
// others on the object behind the caller's handle.
#include "UlvarSDK.h"

#include "base/HandleCalls.h"
#include "device/DataCenter.h"
#include "strings/StrUtils.h"
#include "strings/SZString.h"

namespace {

// Copies only into a buffer of at least one byte. The return value is pBuf itself in either case:
// a null buffer gives null back, and a size of 0 gives the buffer back untouched.
char* CopyOut(const OS::SZString& text, char* pBuf, int32_t nBufSize)
{
    if (pBuf != nullptr && nBufSize >= 1)
        OS::StrCopy(pBuf, text.c_str(), nBufSize);
    return pBuf;
}

// Reads into a local string first and copies from there, so the caller gets no pointer into the
// library's own text. The result is the caller's buffer, not a status.
char* GetStrAttr(XHandle object, int32_t nKey, char* pBuf, int32_t nBufSize)
{
    OS::SZString text;
    XBASIC::GetObjStrAttr(object, nKey, text);
    return CopyOut(text, pBuf, nBufSize);
}

}  // namespace

int32_t ULVR_SetSDKIntAttr(int32_t nKey, int32_t nValue)
{
    return XBASIC::SetObjIntAttr(ULVR_LIB::GetDCMSGCenterHandle(), nKey, nValue);
}

int32_t ULVR_GetSDKIntAttr(int32_t nKey, int32_t nDefault)
{
    return XBASIC::GetObjIntAttr(ULVR_LIB::GetDCMSGCenterHandle(), nKey, nDefault);
}

int32_t ULVR_SetSDKStrAttr(int32_t nKey, const char* szValue)
{
    return XBASIC::SetObjStrAttr(ULVR_LIB::GetDCMSGCenterHandle(), nKey, szValue);
}

char* ULVR_GetSDKStrAttr(int32_t nKey, char* pBuf, int32_t nBufSize)
{
    return GetStrAttr(ULVR_LIB::GetDCMSGCenterHandle(), nKey, pBuf, nBufSize);
}

// The handle is only wrapped here, not checked; what the XBASIC call returns goes back to the
// caller unchanged.
int32_t ULVR_SetObjIntAttr(ULVR_ObjectHandle hObject, int32_t nKey, int32_t nValue)
{
    return XBASIC::SetObjIntAttr(XHandle(hObject), nKey, nValue);
}

int32_t ULVR_GetObjIntAttr(ULVR_ObjectHandle hObject, int32_t nKey, int32_t nDefault)
{
    return XBASIC::GetObjIntAttr(XHandle(hObject), nKey, nDefault);
}

int32_t ULVR_SetObjStrAttr(ULVR_ObjectHandle hObject, int32_t nKey, const char* szValue)
{
    return XBASIC::SetObjStrAttr(XHandle(hObject), nKey, szValue);
}

char* ULVR_GetObjStrAttr(ULVR_ObjectHandle hObject, int32_t nKey, char* pBuf, int32_t nBufSize)
{
    return GetStrAttr(XHandle(hObject), nKey, pBuf, nBufSize);
}
