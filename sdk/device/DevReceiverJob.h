// How a job of a device that runs in a message object of its own (a file transfer, the cloud
// upgrade) starts and ends: its first message posted to itself, then, in its handler, a 1,000-ms
// tick to itself and its registration as the device's receiver of one kind; at its end both are
// undone. Written once for jobs of different bases.
//
// Threads: PostJobBegin from any thread; BeginDeviceJob and EndDeviceJob in the job's handler.
#pragma once

#include "base/XHandle.h"

namespace ULVR_LIB {

// Posts beginMsg to the job's own handler, so that the work starts only once the object is whole.
// The job's handle.
XHandle PostJobBegin(XHandle job, int beginMsg);
// Starts the tick (tickMsg every 1,000 ms) to the job and registers it with the device by
// receiverMsg (param1 1). The tick's timer.
int BeginDeviceJob(XHandle job, XHandle device, int receiverMsg, int tickMsg);
// Stops the tick (timer becomes 0) and unregisters the job (param1 -1).
void EndDeviceJob(XHandle job, XHandle device, int receiverMsg, int& timer);

}  // namespace ULVR_LIB
