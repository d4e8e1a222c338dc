// The live video and audio of one camera channel of a device on a link of its own: a media
// channel that speaks the device command "OPMonitor" (claim 1413, requests 1410, media 1412) and
// reconnects after 20 s without media.
// Threads: as CSubChannel, its handler only.
#pragma once

#include "media/SubChannel.h"

#include <string>

namespace ULVR_LIB {

// The caller's live request: the first three fields of the real-play record.
struct SRealStreamRequest {
    int channel = 0;
    int streamType = 0;
    int parseFlag = 0;
};

class CChnRealStream : public CSubChannel {
public:
    static constexpr int kNoDataLimitS = 20;

    CChnRealStream(XHandle user, XHandle device, const SRealStreamRequest& request);

    // The request text of an action ("Claim", "Request", "Start", "Stop") with its NUL.
    std::string BuildBody(const char* action) const;

protected:
    int SendClaim() override;
    int SendRequest(int key) override;
    int SendStart(int key) override;
    int SendStop(int key) override;

private:
    SRealStreamRequest m_request;
};

}  // namespace ULVR_LIB
