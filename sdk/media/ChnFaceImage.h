// The pictures a device's intelligent analysis pushes (faces and like detections) on a link of
// its own: a media channel that speaks "OPIntelAnalysePushImg" (claim 2062, requests 2060,
// pictures 2064 and whole blocks 3016) and tells the caller where a picture ends and where its
// trailing block lies.
// Threads: as CSubChannel, its handler only.
#pragma once

#include "media/SubChannel.h"

#include <string>

namespace ULVR_LIB {

// The caller's face-image request: the first 72 bytes of the face-image record.
struct SFaceImageRequest {
    int channel = 0;
    int imageTypeMask = 0;
    char intelType[64] = {};
};

class CChnFaceImage : public CSubChannel {
public:
    CChnFaceImage(XHandle user, XHandle device, const SFaceImageRequest& request);

    // The request text of an operation ("Claim", "Request", "Start", "Stop") with its NUL.
    std::string BuildBody(const char* operation) const;

protected:
    int OnData(int id, const char* data, int length) override;
    // A sealed picture with its trailing block goes as any other: the block's length and place
    // tell both apart from the padding behind them. Without one nothing tells where it ends.
    int OnSealedData(int id, const char* data, int length) override;
    int SendClaim() override;
    int SendRequest(int key) override;
    int SendStart(int key) override;
    int SendStop(int key) override;

private:
    SFaceImageRequest m_request;
};

// Where the trailing block of a picture lies: the last FF EE marker followed by a 16-bit
// big-endian length L > 0 that the bytes after it hold. pictureLength = the marker's position,
// blockLength = L; false (nothing set) when there is none.
bool FindTrailingBlock(const unsigned char* data, int length, int& pictureLength, int& blockLength);

}  // namespace ULVR_LIB
