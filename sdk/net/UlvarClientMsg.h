// The ids of the messages a client message object (CUlvarClient) takes, in a header of their own:
// its socket back-ends read one of them without depending on the client itself.
#pragma once

// Messages of the client (besides those of the select worker and the completion port).
enum : int {
    XMSG_NET_CONNECT = 21,
    XMSG_NET_CLOSE = 22,
    XMSG_NET_CONNECT_TO = 23,
    XMSG_NET_DISCONNECT = 24,
    XMSG_NET_SEND = 26,
    XMSG_NET_SEND_TO = 27,
    XMSG_NET_ADOPT_SOCKET = 37,
    XMSG_NET_GET_QUEUED_BYTES = 39,
    XMSG_NET_FLOW_STATE = 53,
    XMSG_NET_GET_FLOW_STATE = 54,
    XMSG_NET_CLOSE_AFTER_DRAIN = 55,
    XMSG_NET_SET_SEND_LIMITS = 105,
    XMSG_NET_TIMER = 1000,
};
