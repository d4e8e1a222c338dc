/*
 * Supplies the requests that take a live media link through claim, request, start and stop, all
 * built by BuildBody from the stored request with a different action word. Claim and request carry
 * the lowest session id they accept, while start and stop name the message their answer comes back
 * as. Receiving is left to CSubChannel, which the constructor sets up with the parse flag, the
 * no-data limit and piece delivery.
 */
#include "media/ChnRealStream.h"

#include <cstdio>

namespace ULVR_LIB {

namespace {

enum : int {
    ID_CLAIM = 1413,
    ID_REQUEST = 1410,
};

// A live link is claimed only under a session of the device.
constexpr int kLowestSession = 1;

}  // namespace

CChnRealStream::CChnRealStream(XHandle user, XHandle device, const SRealStreamRequest& request)
    : CSubChannel(user, device, request.parseFlag), m_request(request)
{
    SetTypeName("ULVR_LIB::CChnRealStream");
    SetNoDataLimit(kNoDataLimitS);
    SetPieceDelivery();
}

std::string CChnRealStream::BuildBody(const char* action) const
{
    char text[512];
    std::snprintf(text, sizeof text,
                  "{ \"Name\" : \"OPMonitor\", \"OPMonitor\" : { \"Action\" : \"%s\", \"Parameter\" : { \"Channel\" : "
                  "%d, \"CombinMode\" : \"NONE\", \"StreamType\" : \"%s\", \"TransMode\" : \"TCP\" } }, "
                  "\"SessionID\" : \"0x0000000000\" }",
                  action, m_request.channel, GetStreamTypeName(m_request.streamType));
    return text;
}

int CChnRealStream::SendClaim()
{
    return SendClaimText(ID_CLAIM, BuildBody("Claim").c_str(), kLowestSession);
}

// Request, start and stop share one message id, so the Action text in the body is what
// distinguishes them.
int CChnRealStream::SendRequest(int key)
{
    return PostSessionRequest(ID_REQUEST, BuildBody("Request").c_str(), key, kLowestSession);
}

int CChnRealStream::SendStart(int key)
{
    return PostRequest(ID_REQUEST, BuildBody("Start").c_str(), key, CHN_MSG_START_ANSWER);
}

int CChnRealStream::SendStop(int key)
{
    return PostRequest(ID_REQUEST, BuildBody("Stop").c_str(), key, CHN_MSG_STOP_ANSWER);
}

}  // namespace ULVR_LIB
