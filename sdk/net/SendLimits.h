// The send-queue limits of the client objects: a limit with its low and high marks, how asked-for
// values become limits, and the flow state a number of queued bytes gives. Pure; any thread.
#pragma once

#include <optional>

namespace ULVAR {

struct SSendLimits {
    int limit;
    int low;
    int high;
};

// Flow states: -1 above the limit, 2 above the high mark, 1 below the low mark, 0 between.
enum : int { SEND_FLOW_OVER_LIMIT = -1, SEND_FLOW_NORMAL = 0, SEND_FLOW_LOW = 1, SEND_FLOW_HIGH = 2 };

// The values unchanged when they are consistent and the limit is below 0x3200000; else, for a
// limit of 10,241 or more, that limit with the marks at 1/5 and 3/5 of it; else nullopt.
std::optional<SSendLimits> MakeSendLimits(int limit, int low, int high);

int FlowStateOf(int queuedBytes, const SSendLimits& limits);

}  // namespace ULVAR
