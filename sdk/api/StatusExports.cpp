// The exports of device status and of the network change without login: the status checker's
// query and its cancel, and the settings broadcast of ULVR_ModifyDevIP.
#include "UlvarSDK.h"

#include "api/BrevikMSGObject.h"

#include "device/DevStatusChecker.h"
#include "device/ModifyDevNetCommon.h"

namespace {

// The mask selector of the checker's query: 6209 for a serial number, 64 for an address.
constexpr int kDefaultMasks = -1;

}  // namespace

int32_t ULVR_GetDevServerStatus(const char* szDevIds, int32_t nSeq, int32_t nTimeoutSec)
{
    if (szDevIds == nullptr)
        return ULVR_EE_BAD_PARAM;
    // The checker takes the data centre's lock and its own: called with neither held.
    return CDevStatusChecker::GetDevServerStatus(szDevIds, ULVR_LIB::GetSDKHandle(), nTimeoutSec, nSeq, kDefaultMasks);
}

void ULVR_CancelDevServerStatusListen(const char* szDevIds)
{
    CDevStatusChecker::CancelDevServerStatusListen(szDevIds);
}

int32_t ULVR_ModifyDevIP(const ULVR_DevNetCommonParam* pParam, int32_t nSize, int32_t nWaitMs)
{
    return ULVR_LIB::ModifyDevNetCommon(pParam, nSize, nWaitMs);
}
