#include "net/TCPHitTest.h"

#include "base/HandleCalls.h"

CTCPHitTest::CTCPHitTest(XHandle requester) : CNetTCP(requester, "CTCPHitTest")
{
    SetReconnectTime(0);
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

int CTCPHitTest::OnDisConnect(int)
{
    return 0;
}

int CTCPHitTest::OnRecvData(const char*, int)
{
    return 0;
}

XHandle CreateTCPHitTest(XHandle requester, const char* host, int port)
{
    // The handle is read before the connect is asked for: from then on the test may end itself on
    // its own thread at any moment.
    const XHandle handle = (new CTCPHitTest(requester))->GetHandle();
    XBASIC::SendMsg(handle, XMSG::NewMsg(ULVAR::NET_MSG_CONNECT, port, 0, 0, nullptr, host, nullptr, 0));
    return handle;
}
