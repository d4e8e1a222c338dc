// Waits until a probe has handled every message posted to it so far, without guessing a time: a
// marker posted now is handled after them, as an object handles its queue in order. Test thread.
#pragma once

#include "../base/RuntimeScope.h"

#include <algorithm>
#include <vector>

namespace sdktest {

// The id of the marker; no part of the SDK sends it.
constexpr int kDrainMarker = 0x7E57D0;

// True once the marker came back (false only when the runtime hung).
inline bool DrainProbe(Probe* probe)
{
    const auto markers = [probe] {
        const std::vector<int> ids = probe->Ids();
        return std::count(ids.begin(), ids.end(), kDrainMarker);
    };
    const auto before = markers();
    XBASIC::SendMsg(probe->GetHandle(), XMSG::NewMsg(kDrainMarker));
    return WaitFor([&] { return markers() > before; });
}

// The ids the probe has seen, markers left out.
inline std::vector<int> IdsWithoutMarkers(Probe* probe)
{
    std::vector<int> ids = probe->Ids();
    ids.erase(std::remove(ids.begin(), ids.end(), kDrainMarker), ids.end());
    return ids;
}

}  // namespace sdktest
