// What one media session passed over of its device's frame stream, told in the log at a bounded
// rate: a line for each loss while the session's allowance lasts (kLinesAtOnce lines, one more
// back every kLineIntervalS seconds of the tick clock), and those that find none counted, whole,
// into one line once a line is allowed again (at the next loss, at Tick, at the end). The losses
// come from the sealed reading (CSealedMedia) and from the frame parser when its stream starts over
// (StartOver).
// Not locked: the session's own handler calls it.
#pragma once

#include "base/XHandle.h"

#include <cstdint>
#include <string>

class CSTDStream;

namespace ULVR_LIB {

class CMediaLosses {
public:
    static constexpr int kLinesAtOnce = 8;
    static constexpr int kLineIntervalS = 10;

    // One place where units were passed over: after the at-th byte of the stream (counted from
    // where it last started over), the units whose headers were among the bytes passed over (at
    // least one) and those bytes, and why (a text for the log).
    struct SLoss {
        std::uint64_t at = 0;
        int units = 0;
        std::uint64_t bytes = 0;
        const char* reason = "";
    };

    // device: named in the log lines (its host and port, read now); session: the session's handle.
    CMediaLosses(XHandle device, XHandle session);
    CMediaLosses(const CMediaLosses&) = delete;
    CMediaLosses& operator=(const CMediaLosses&) = delete;

    // Units of the session's messages msgId were passed over.
    void Tell(int msgId, const SLoss& loss);
    // The parser's stream starts over from a unit's header (the device sends again, or on a new
    // link): what the parser held of a unit not known whole is passed over (CSTDStream::StartOver),
    // a fault in the stream, and told as a loss of the messages msgId.
    void StartOver(CSTDStream& parser, int msgId);
    // The losses not yet in a line go out once a line is allowed, or now when the session ends.
    void Tick(bool ending = false);

private:
    struct SHeld {
        std::uint64_t places = 0;
        std::uint64_t units = 0;
        std::uint64_t bytes = 0;
        int msgId = 0;
        SLoss last;
    };

    // The allowance back for the intervals passed.
    void Refill();
    void LogHeld();

    std::string m_label;
    XHandle m_session;
    int m_allowance = kLinesAtOnce;
    std::uint64_t m_refilledMs = 0;
    SHeld m_held;
};

}  // namespace ULVR_LIB
