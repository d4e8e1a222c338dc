// The receiver of one media session's reports: hands every report of its channel (open answer,
// state, raw blocks, parsed frames with their 112-byte descriptor, one by one or in batches) to the
// caller's media callback, and ends with its channel (5003).
// Threads: its handler only, one report at a time.
#pragma once

#include "UlvarSDK.h"

#include "base/MSGObject.h"
#include "media/FrameInfo.h"

namespace ULVR_LIB {

class IMediaDataObj : public XBASIC::CMSGObject {
public:
    IMediaDataObj(ULVR_MediaCallback callback, void* user);

    int OnMsg(XMSG* msg) override;

private:
    // One parsed frame to the caller's callback, with its 112-byte descriptor.
    void ReportFrame(XHandle sender, const NSXPTL::FRAME_INFO& frame);

    ULVR_MediaCallback m_callback;
    void* m_user;
};

}  // namespace ULVR_LIB
