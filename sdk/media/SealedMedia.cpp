/*
 * Each call has the reader write into m_bytes, then Pass feeds that to the parser, cut at each
 * loss. Loss places count from the reader's reset, so m_handed must keep step with the reader's
 * own count; Drop takes both back to 0.
 */
#include "media/SealedMedia.h"

#include "media/STDStream.h"

#include <algorithm>

namespace ULVR_LIB {

CSealedMedia::CSealedMedia(CMediaLosses& losses, int maxUnit) : m_reader(maxUnit), m_losses(losses) { }

int CSealedMedia::Input(CSTDStream& parser, int msgId, const char* body, int length, int& parsed)
{
    m_msgId = msgId;
    m_bytes.clear();
    const int read = m_reader.Input(body, length, m_bytes);
    // Needed even when read is negative: a failing reader first writes out the units agreed on and
    // records its loss.
    parsed = Pass(&parser);
    return read;
}

int CSealedMedia::Finish(CSTDStream& parser, int& parsed)
{
    m_bytes.clear();
    const int read = m_reader.Finish(m_bytes);
    parsed = Pass(&parser);
    return read;
}

void CSealedMedia::Drop(CSTDStream* parser)
{
    m_bytes.clear();
    m_reader.DropHeld();
    Pass(parser);
    // After Pass, since the losses DropHeld kept are placed by the count before the reset.
    m_handed = 0;
}

int CSealedMedia::Pass(CSTDStream* parser)
{
    int parsed = 0;
    std::size_t from = 0;
    const auto parse = [&](std::size_t to) {
        if (to <= from)
            return;
        // The lowest result stays, so a later piece cannot hide a refusal.
        if (parser != nullptr)
            parsed = std::min(parsed, parser->InputData(m_bytes.data() + from, static_cast<int>(to - from)));
        from = to;
    };
    // With 1000 bytes handed on and 300 new, a loss at 1120 splits them into 120 and 180.
    for (const CSealedStream::SLoss& loss : m_reader.TakeLosses()) {
        // The loss comes after the at-th byte written out since the reader's reset: the units
        // before it reach the parser ahead of the fault.
        parse(static_cast<std::size_t>(std::clamp<std::uint64_t>(loss.at, m_handed, m_handed + m_bytes.size()) -
                                       m_handed));
        if (parser != nullptr)
            parser->LoseUnits();
        CMediaLosses::SLoss told;
        told.at = loss.at;
        told.units = loss.units;
        told.bytes = loss.bytes;
        told.reason = CSealedStream::Reason(loss.reason);
        m_losses.Tell(m_msgId, told);
    }
    parse(m_bytes.size());
    m_handed += m_bytes.size();
    return parsed;
}

}  // namespace ULVR_LIB
