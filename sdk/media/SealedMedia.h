// The media of one session whose device seals them with the payload cipher, read back (a
// CSealedStream) into the session's frame parser. Every unit passed over, by the reading or by a
// reader dropped before its stream's end, is a fault in the stream for the parser at its place
// among the units handed on (CSTDStream::LoseUnits), as bytes that start no unit are: the video
// after it waits for the next key frame. The losses go to the log at a bounded rate: a line for
// each while the session's allowance lasts (kLinesAtOnce lines, one more back every
// kLineIntervalS seconds of the tick clock), and those that find none counted, whole, into one line
// once a line is allowed again (at the next loss, at Tick, at the end).
// Not locked: the session's own handler calls it.
#pragma once

#include "base/XHandle.h"
#include "media/SealedStream.h"

#include <cstdint>
#include <string>

class CSTDStream;

namespace ULVR_LIB {

class CSealedMedia {
public:
    static constexpr int kLinesAtOnce = 8;
    static constexpr int kLineIntervalS = 10;

    // device: named in the log lines (its host and port, read now); session: the session's handle.
    CSealedMedia(XHandle device, XHandle session, int maxUnit);
    CSealedMedia(const CSealedMedia&) = delete;
    CSealedMedia& operator=(const CSealedMedia&) = delete;

    // One body of the media id as deciphered: the whole units read back go into the parser. The
    // reader's result (0, or a negative CSealedStream code: no more is read until Drop); parsed
    // gets 0, or the parser's negative result when it refused the bytes.
    int Input(CSTDStream& parser, int msgId, const char* body, int length, int& parsed);
    // The stream ended after the last body (CSealedStream::Finish), the same results.
    int Finish(CSTDStream& parser, int& parsed);
    // The reader is dropped: the units it held are passed over, a loss for the parser (when there
    // is one) and the log; the next body is read from a unit's header.
    void Drop(CSTDStream* parser);
    // The losses not yet in a line go out once a line is allowed, or now when the session ends.
    void Tick(bool ending = false);

private:
    struct SHeld {
        std::uint64_t places = 0;
        std::uint64_t units = 0;
        std::uint64_t bytes = 0;
        CSealedStream::SLoss last;
    };

    // Hands the bytes read back to the parser, a fault at each loss's place; logs the losses.
    int Pass(CSTDStream* parser);
    void Tell(const CSealedStream::SLoss& loss);
    // The allowance back for the intervals passed.
    void Refill();
    void LogHeld();

    CSealedStream m_reader;
    std::string m_label;
    XHandle m_session;
    int m_msgId = 0;
    // What the reader wrote out for the last call, and the bytes it wrote out before since its reset.
    std::string m_bytes;
    std::uint64_t m_handed = 0;
    int m_allowance = kLinesAtOnce;
    std::uint64_t m_refilledMs = 0;
    SHeld m_held;
};

}  // namespace ULVR_LIB
