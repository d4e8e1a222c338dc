// The User_ family: part of the interface, with nothing behind it in this library.
#include "UlvarSDK.h"

// The parameters are unnamed and unused throughout the family, so pointers passed in are neither
// read nor written, and output buffers keep what the caller put there.
int32_t User_Init(int32_t)
{
    return ULVR_EE_NOT_SUPPORTED;
}

// Having no return value, it cannot report ULVR_EE_NOT_SUPPORTED as the others do; the call has no
// effect.
void User_UnInit(void) { }

int32_t User_GetDeviceList(void*, void*, void*, int32_t)
{
    return ULVR_EE_NOT_SUPPORTED;
}

int32_t User_AddDevice(void*, void*)
{
    return ULVR_EE_NOT_SUPPORTED;
}

int32_t User_DeleteDevice(void*, void*, void*)
{
    return ULVR_EE_NOT_SUPPORTED;
}

int32_t User_ChangeDeviceInfo(void*, void*, void*)
{
    return ULVR_EE_NOT_SUPPORTED;
}

int32_t User_AlarmSubscribe_Init(void*)
{
    return ULVR_EE_NOT_SUPPORTED;
}

int32_t User_SetServerIPPort(void*, void*, int32_t)
{
    return ULVR_EE_NOT_SUPPORTED;
}

int32_t User_StartAlarmSubscribe(void*, void*, void*, void*)
{
    return ULVR_EE_NOT_SUPPORTED;
}

int32_t User_CancelAlarmSubscribe(void*, void*)
{
    return ULVR_EE_NOT_SUPPORTED;
}
