// Two-way audio with a device (or with a camera behind a recorder) on a link of its own: a media
// channel that speaks "OPTalk" (claim 1434, requests 1430), delivers the device's audio (1432,
// 1433) like any channel's media and sends the caller's 16-bit PCM as G.711 talk blocks (1432).
// Threads: as CSubChannel, its handler only.
#pragma once

#include "media/SubChannel.h"

#include <string>
#include <vector>

namespace ULVR_LIB {

// Messages the talk channel takes besides the base's.
enum : int {
    TALK_MSG_PCM = 20010,
    TALK_MSG_ENCODED = 20011,
};

// The caller's talk request: the first 80 bytes of the talk record.
struct STalkRequest {
    int bitRate = 0;
    int sampleRate = 0;
    int bitsPerSample = 0;
    char encodeType[64] = {};
    int parseFlag = 0;
};

class CChnTalk : public CSubChannel {
public:
    // Encode types of the blocks: G.711 A-law (the one this system uses) and mu-law.
    static constexpr int kEncodeALaw = 14;
    static constexpr int kEncodeULaw = 22;
    // The samples one block carries at most: its length field has 16 bits.
    static constexpr int kMaxBlockSamples = 0xFFFF;

    CChnTalk(XHandle user, XHandle device, const STalkRequest& request, int channel, int talkMode);

    int OnMsg(XMSG* msg) override;

    // The request text of an action with its NUL.
    std::string BuildBody(const char* action) const;
    // Encodes the PCM and queues it on the link as talk blocks (more than one when it holds more
    // samples than a block's length field can say). 0, -1 for no data.
    int SendTalkData(int length, const char* pcm);
    // Queues encoded bytes as talk blocks with the codec byte given. 0, -1 for no data.
    int SendTalkBlock(int length, const char* data, int codec);
    int GetRateCode() const { return m_rateCode; }

protected:
    int SendClaim() override;
    int SendRequest(int key) override;
    int SendStart(int key) override;
    int SendStop(int key) override;

private:
    // One talk block of n payload bytes already in the work buffer from offset 8.
    int SendBlock(int codec, int n);
    // Makes the work buffer hold a block's header and payload bytes.
    void Reserve(int payload);

    STalkRequest m_request;
    std::vector<unsigned char> m_work;
    int m_encodeType = kEncodeALaw;
    int m_rateCode;
    int m_channel;
    int m_talkMode;
};

}  // namespace ULVR_LIB
