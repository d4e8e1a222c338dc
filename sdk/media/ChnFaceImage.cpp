/*
 * Hands pictures from a device link to the user's handler together with the numbers that say where
 * the picture ends and where its trailing block lies. Plain data enters at OnData; sealed data
 * enters at OnSealedData, which passes it to OnData once FindTrailingBlock has located a block.
 * The outgoing side builds its four request texts in BuildBody from the request copied at
 * construction.
 */
#include "media/ChnFaceImage.h"

#include "base/HandleCalls.h"

#include <cstdio>

namespace ULVR_LIB {

namespace {

enum : int {
    ID_FACE_CLAIM = 2062,
    ID_FACE_REQUEST = 2060,
    ID_WHOLE_BLOCK = 3016,
};

constexpr int kMarkerLength = 4;

// Only a negative session id is refused.
constexpr int kFaceLowestSession = 0;

}  // namespace

bool FindTrailingBlock(const unsigned char* data, int length, int& pictureLength, int& blockLength)
{
    // Starts at length - 2 so that data[k + 1] stays in range; a length below 2 skips the loop and
    // reports no block.
    for (int k = length - 2; k >= 0; --k) {
        if (data[k] != 0xFF || data[k + 1] != 0xEE)
            continue;
        // Only the last marker counts, whatever follows it.
        if (k + kMarkerLength > length)
            return false;
        const int block = data[k + 2] * 256 + data[k + 3];
        // With length 20 and the marker at 10, six bytes follow the four marker bytes: a block of
        // 6 is accepted, one of 7 refused. A shorter block passes too, so padding may follow it.
        if (block <= 0 || block > length - k - kMarkerLength)
            return false;
        pictureLength = k;
        blockLength = block;
        return true;
    }
    return false;
}

CChnFaceImage::CChnFaceImage(XHandle user, XHandle device, const SFaceImageRequest& request)
    : CSubChannel(user, device, 0), m_request(request)
{
    SetTypeName("ULVR_LIB::CChnFaceImage");
    // BuildBody prints this field with %s, so it must end inside its 64 bytes even when the caller
    // filled them all.
    m_request.intelType[sizeof m_request.intelType - 1] = '\0';
}

std::string CChnFaceImage::BuildBody(const char* operation) const
{
    char text[512];
    std::snprintf(text, sizeof text,
                  "{ \"Name\" : \"OPIntelAnalysePushImg\", \"OPIntelAnalysePushImg\" : { \"Channel\" : %d,  "
                  "\"ImgTypeMsk\" : %d, \"IntelType\" : \"%s\", \"Opr\" : \"%s\"}, \"SessionID\" : \"0x0000000000\" }",
                  m_request.channel, m_request.imageTypeMask, m_request.intelType, operation);
    return text;
}

int CChnFaceImage::OnData(int id, const char* data, int length)
{
    // Without a block the message counts the full length as picture and sends 0 for the other two.
    // With one, the copy still holds everything, and the block starts at pictureLength +
    // markerLength.
    int pictureLength = length;
    int markerLength = 0;
    int blockLength = 0;
    if (id != ID_WHOLE_BLOCK && length > 0 &&
        FindTrailingBlock(reinterpret_cast<const unsigned char*>(data), length, pictureLength, blockLength))
        markerLength = kMarkerLength;
    auto* copy = new XData(data, length > 0 ? length : 0, 1);
    // A user that is gone does not stop this channel.
    XBASIC::SendMsg(
        GetUserHandle(),
        XMSG::NewMsgFrom(GetHandle(), id, pictureLength, markerLength, blockLength, copy->Data(), "", copy));
    return 0;
}

int CChnFaceImage::OnSealedData(int id, const char* data, int length)
{
    int pictureLength = 0;
    int blockLength = 0;
    if (id != ID_WHOLE_BLOCK &&
        FindTrailingBlock(reinterpret_cast<const unsigned char*>(data), length, pictureLength, blockLength))
        return OnData(id, data, length);
    return CSealedStream::SEALED_RAW;
}

int CChnFaceImage::SendClaim()
{
    return SendClaimText(ID_FACE_CLAIM, BuildBody("Claim").c_str(), kFaceLowestSession);
}

int CChnFaceImage::SendRequest(int key)
{
    return PostSessionRequest(ID_FACE_REQUEST, BuildBody("Request").c_str(), key, kFaceLowestSession);
}

int CChnFaceImage::SendStart(int key)
{
    // Start and Stop reuse the request's message id; the operation word in the body and the answer
    // id set them apart.
    return PostRequest(ID_FACE_REQUEST, BuildBody("Start").c_str(), key, CHN_MSG_START_ANSWER);
}

int CChnFaceImage::SendStop(int key)
{
    return PostRequest(ID_FACE_REQUEST, BuildBody("Stop").c_str(), key, CHN_MSG_STOP_ANSWER);
}

}  // namespace ULVR_LIB
