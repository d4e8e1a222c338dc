// The media of one session whose device seals them with the payload cipher, read back (a
// CSealedStream) into the session's frame parser. Every unit passed over, by the reading or by a
// reader dropped before its stream's end, is a fault in the stream for the parser at its place
// among the units handed on (CSTDStream::LoseUnits), as bytes that start no unit are: the video
// after it waits for the next key frame. The losses go to the session's loss log (CMediaLosses).
// Not locked: the session's own handler calls it.
#pragma once

#include "media/MediaLosses.h"
#include "media/SealedStream.h"

#include <cstdint>
#include <string>

class CSTDStream;

namespace ULVR_LIB {

class CSealedMedia {
public:
    // losses: the session's loss log, which outlives this.
    CSealedMedia(CMediaLosses& losses, int maxUnit);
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

private:
    // Hands the bytes read back to the parser, a fault at each loss's place; tells the losses.
    int Pass(CSTDStream* parser);

    CSealedStream m_reader;
    CMediaLosses& m_losses;
    int m_msgId = 0;
    // What the reader wrote out for the last call, and the bytes it wrote out before since its reset.
    std::string m_bytes;
    std::uint64_t m_handed = 0;
};

}  // namespace ULVR_LIB
