/*
 * Times a scope: Enter logs the entry and schedules a delayed message to the log client, and Leave
 * cancels that message and logs the elapsed time. The constructors call Enter and the destructor
 * calls Leave.
 */
#include "base/FunTracer.h"

#include "base/HandleCalls.h"
#include "base/TickClock.h"
#include "base/XLog.h"
#include "base/XMSG.h"

#include <cstdarg>
#include <cstdio>

namespace XBASIC {

CFunTracer::CFunTracer(const char* name)
{
    Enter(name, nullptr);
}

CFunTracer::CFunTracer(const char* name, const char* format, ...)
{
    char text[255];
    va_list args;
    va_start(args, format);
    // A null format or a formatting failure gives an empty text, which still logs the second pair
    // of brackets.
    if (format == nullptr || std::vsnprintf(text, sizeof text, format, args) < 0)
        text[0] = '\0';
    va_end(args);
    Enter(name, text);
}

CFunTracer::~CFunTracer()
{
    Leave();
}

void CFunTracer::Enter(const char* name, const char* text)
{
    m_start = OS::GetTickMs();
    m_name = name != nullptr ? name : "";
    m_inside = true;
    if (text == nullptr)
        XB_Log(__FILE__, __LINE__, 3, GetLogTag(), "", "", "", "[%s--Enter]\n", m_name.c_str());
    else
        XB_Log(__FILE__, __LINE__, 3, GetLogTag(), "", "", "", "[%s--Enter][%s]\n", m_name.c_str(), text);
    m_timeoutMsg =
        SendDelayMsg(GetLogClientHandle(), XMSG::NewStrMsg(XMSG_LOG_FUNCTION_TIMEOUT, 0, m_name.c_str()), kTimeoutMs);
}

void CFunTracer::Leave()
{
    // Keeps the destructor from logging a second exit after an explicit Leave.
    if (!m_inside)
        return;
    m_inside = false;
    CancelDelayMsg(m_timeoutMsg);
    XB_Log(__FILE__, __LINE__, 3, GetLogTag(), "", "", "", "[%s--Leavel[Time:%d]]\n", m_name.c_str(),
           static_cast<int>(OS::GetTickMs() - m_start));
}

}  // namespace XBASIC
