#include "media/SealedMedia.h"

#include "base/HandleCalls.h"
#include "base/TickClock.h"
#include "base/XLog.h"
#include "device/CleanLogText.h"
#include "device/NetDevice.h"
#include "media/STDStream.h"

#include <algorithm>

namespace ULVR_LIB {

namespace {

constexpr const char* kSealedMediaLogSource = "Server/UlvarSDK/SealedMedia";

}  // namespace

CSealedMedia::CSealedMedia(XHandle device, XHandle session, int maxUnit)
    : m_reader(maxUnit), m_session(session), m_refilledMs(OS::GetTickMs())
{
    OS::SZString host;
    XBASIC::GetObjStrAttr(device, DEV_ATTR_HOST, host);
    const int port = XBASIC::GetObjIntAttr(device, DEV_ATTR_PORT, CNetDevice::kDefaultPort);
    m_label = "[" + CleanLogText(host.c_str()) + ":" + std::to_string(port) + "]";
}

int CSealedMedia::Input(CSTDStream& parser, int msgId, const char* body, int length, int& parsed)
{
    m_msgId = msgId;
    m_bytes.clear();
    const int read = m_reader.Input(body, length, m_bytes);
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
    m_handed = 0;
}

int CSealedMedia::Pass(CSTDStream* parser)
{
    int parsed = 0;
    std::size_t from = 0;
    const auto parse = [&](std::size_t to) {
        if (to <= from)
            return;
        if (parser != nullptr)
            parsed = std::min(parsed, parser->InputData(m_bytes.data() + from, static_cast<int>(to - from)));
        from = to;
    };
    for (const CSealedStream::SLoss& loss : m_reader.TakeLosses()) {
        // The loss comes after the at-th byte written out since the reader's reset: the units
        // before it reach the parser ahead of the fault.
        parse(static_cast<std::size_t>(std::clamp<std::uint64_t>(loss.at, m_handed, m_handed + m_bytes.size()) -
                                       m_handed));
        if (parser != nullptr)
            parser->LoseUnits();
        Tell(loss);
    }
    parse(m_bytes.size());
    m_handed += m_bytes.size();
    return parsed;
}

void CSealedMedia::Refill()
{
    const std::uint64_t now = OS::GetTickMs();
    const std::uint64_t interval = static_cast<std::uint64_t>(kLineIntervalS) * 1000u;
    if (m_allowance >= kLinesAtOnce) {
        m_refilledMs = now;
        return;
    }
    const std::uint64_t back = (now - m_refilledMs) / interval;
    m_allowance = static_cast<int>(std::min<std::uint64_t>(kLinesAtOnce, m_allowance + back));
    m_refilledMs += back * interval;
}

void CSealedMedia::Tell(const CSealedStream::SLoss& loss)
{
    ++m_held.places;
    m_held.units += static_cast<std::uint64_t>(loss.units);
    m_held.bytes += loss.bytes;
    m_held.last = loss;
    Tick();
}

void CSealedMedia::Tick(bool ending)
{
    Refill();
    if (m_held.places == 0 || (m_allowance == 0 && !ending))
        return;
    m_allowance = std::max(0, m_allowance - 1);
    LogHeld();
}

void CSealedMedia::LogHeld()
{
    const CSealedStream::SLoss& last = m_held.last;
    if (m_held.places == 1) {
        XB_Log(kSealedMediaLogSource, __LINE__, 6, XBASIC::GetLogTag(), "", "", "",
               "%s media session %d passes over %d units (%llu bytes) of its messages %d after %llu bytes: %s\r\n",
               m_label.c_str(), m_session.Value(), last.units, static_cast<unsigned long long>(last.bytes), m_msgId,
               static_cast<unsigned long long>(last.at), CSealedStream::Reason(last.reason));
    } else {
        XB_Log(kSealedMediaLogSource, __LINE__, 6, XBASIC::GetLogTag(), "", "", "",
               "%s media session %d passes over %llu units (%llu bytes) of its messages %d in %llu places, told in "
               "one line as they come faster than a line each %d s; the last after %llu bytes: %s\r\n",
               m_label.c_str(), m_session.Value(), static_cast<unsigned long long>(m_held.units),
               static_cast<unsigned long long>(m_held.bytes), m_msgId, static_cast<unsigned long long>(m_held.places),
               kLineIntervalS, static_cast<unsigned long long>(last.at), CSealedStream::Reason(last.reason));
    }
    m_held = SHeld{};
}

}  // namespace ULVR_LIB
