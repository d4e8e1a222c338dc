/*
 * Derives queue marks from a limit and classifies a byte count against them.
 */
#include "net/SendLimits.h"

#include <cstdint>

namespace ULVAR {

namespace {

constexpr int kLimitCeiling = 0x3200000;
constexpr int kSmallestDerivedLimit = 10241;

}  // namespace

std::optional<SSendLimits> MakeSendLimits(int limit, int low, int high)
{
    if (low >= 0 && high < limit && low < high && limit < kLimitCeiling)
        return SSendLimits{limit, low, high};
    // Reached also by consistent values at or above the ceiling. A limit of 10241 gives marks 2048
    // and 6144; the 64-bit product keeps limit * 3 from overflowing.
    if (limit >= kSmallestDerivedLimit)
        return SSendLimits{limit, static_cast<int>(static_cast<std::int64_t>(limit) / 5),
                           static_cast<int>(static_cast<std::int64_t>(limit) * 3 / 5)};
    return std::nullopt;
}

// Comparisons are strict: a count equal to a mark is normal.
int FlowStateOf(int queuedBytes, const SSendLimits& limits)
{
    if (queuedBytes > limits.limit)
        return SEND_FLOW_OVER_LIMIT;
    if (queuedBytes > limits.high)
        return SEND_FLOW_HIGH;
    if (queuedBytes < limits.low)
        return SEND_FLOW_LOW;
    return SEND_FLOW_NORMAL;
}

}  // namespace ULVAR
