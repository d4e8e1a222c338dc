#include "net/TCPHitTest.h"

#include "base/HandleCalls.h"

CTCPHitTest::CTCPHitTest(XHandle requester, const char* host, int port, int extra) : CNetTCP(requester, "CTCPHitTest")
{
    SetReconnectTime(0);
    XBASIC::SendMsg(GetHandle(), XMSG::NewMsg(ULVAR::NET_MSG_CONNECT, port, 0, 0, nullptr, host, nullptr, extra));
}

int CTCPHitTest::OnConnect(int result)
{
    if (m_reported)
        return 0;
    m_reported = true;
    XBASIC::SendMsg(GetUserHandle(),
                    XMSG::NewMsgFrom(GetHandle(), NET_MSG_HIT_TEST_RESULT, result, m_port, 0, nullptr, m_host.c_str()));
    DisConnect();
    m_state = ULVAR::NET_STATE_IDLE;
    DestroySelf();
    return 0;
}

XHandle CreateTCPHitTest(XHandle requester, const char* host, int port)
{
    return (new CTCPHitTest(requester, host, port, 0))->GetHandle();
}
