/*
 * Limits log lines with an allowance that each line spends and time gives back. Every loss goes
 * through Tell, which adds it to m_held and calls Tick; Tick refills the allowance and, if a line
 * is allowed, has LogHeld write and clear what is held. In a sudden burst of 10 losses, the first
 * 8 get their own lines and the other 2 wait for a shared one.
 */
#include "media/MediaLosses.h"

#include "base/HandleCalls.h"
#include "base/TickClock.h"
#include "base/XLog.h"
#include "device/CleanLogText.h"
#include "device/NetDevice.h"
#include "media/STDStream.h"

#include <algorithm>

namespace ULVR_LIB {

namespace {

constexpr const char* kMediaLossesLogSource = "Server/UlvarSDK/MediaLosses";
constexpr const char* kStartedOver = "the stream started over while the frame parser held them, not known whole";

}  // namespace

CMediaLosses::CMediaLosses(XHandle device, XHandle session) : m_session(session), m_refilledMs(OS::GetTickMs())
{
    OS::SZString host;
    XBASIC::GetObjStrAttr(device, DEV_ATTR_HOST, host);
    const int port = XBASIC::GetObjIntAttr(device, DEV_ATTR_PORT, CNetDevice::kDefaultPort);
    m_label = "[" + CleanLogText(host.c_str()) + ":" + std::to_string(port) + "]";
}

void CMediaLosses::StartOver(CSTDStream& parser, int msgId)
{
    SLoss loss;
    // The parser gives the byte count back; 0 means it held nothing, and no loss is told.
    loss.bytes = parser.StartOver(loss.at);
    if (loss.bytes == 0)
        return;
    loss.units = 1;
    loss.reason = kStartedOver;
    Tell(msgId, loss);
}

void CMediaLosses::Refill()
{
    const std::uint64_t now = OS::GetTickMs();
    const std::uint64_t interval = static_cast<std::uint64_t>(kLineIntervalS) * 1000u;
    // At a full allowance the clock moves along, so idle time is not saved up for more than
    // kLinesAtOnce lines.
    if (m_allowance >= kLinesAtOnce) {
        m_refilledMs = now;
        return;
    }
    const std::uint64_t back = (now - m_refilledMs) / interval;
    m_allowance = static_cast<int>(std::min<std::uint64_t>(kLinesAtOnce, m_allowance + back));
    // Advances by whole intervals only, so the rest still counts: 25 s after the last refill, an
    // allowance of 3 becomes 5 and 5 s carry over.
    m_refilledMs += back * interval;
}

void CMediaLosses::Tell(int msgId, const SLoss& loss)
{
    ++m_held.places;
    m_held.units += static_cast<std::uint64_t>(loss.units);
    m_held.bytes += loss.bytes;
    m_held.msgId = msgId;
    // The reason is kept as a pointer and may wait here for a later line, so its text must outlive
    // that wait.
    m_held.last = loss;
    Tick();
}

void CMediaLosses::Tick(bool ending)
{
    Refill();
    // At the end of the session held losses go out even without an allowance, which is why the
    // subtraction below stops at 0.
    if (m_held.places == 0 || (m_allowance == 0 && !ending))
        return;
    m_allowance = std::max(0, m_allowance - 1);
    LogHeld();
}

void CMediaLosses::LogHeld()
{
    const SLoss& last = m_held.last;
    if (m_held.places == 1) {
        XB_Log(kMediaLossesLogSource, __LINE__, 6, XBASIC::GetLogTag(), "", "", "",
               "%s media session %d passes over %d units (%llu bytes) of its messages %d after %llu bytes: %s\r\n",
               m_label.c_str(), m_session.Value(), last.units, static_cast<unsigned long long>(last.bytes),
               m_held.msgId, static_cast<unsigned long long>(last.at), last.reason);
    } else {
        XB_Log(kMediaLossesLogSource, __LINE__, 6, XBASIC::GetLogTag(), "", "", "",
               "%s media session %d passes over %llu units (%llu bytes) of its messages %d in %llu places, told in "
               "one line as they come faster than a line each %d s; the last after %llu bytes: %s\r\n",
               m_label.c_str(), m_session.Value(), static_cast<unsigned long long>(m_held.units),
               static_cast<unsigned long long>(m_held.bytes), m_held.msgId,
               static_cast<unsigned long long>(m_held.places), kLineIntervalS, static_cast<unsigned long long>(last.at),
               last.reason);
    }
    // The next line must count from zero, or these losses would be told twice.
    m_held = SHeld{};
}

}  // namespace ULVR_LIB
