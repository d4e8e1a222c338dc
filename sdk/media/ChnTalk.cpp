/*
 * Turns 16-bit PCM or already encoded audio into talk blocks, queues them on the channel's link,
 * and builds the JSON texts that claim, request, start and stop the talk. Audio arrives as
 * messages on the channel's handler, is cut into pieces a 16-bit length can carry, and is put
 * behind an 8-byte header in a work buffer shared by both paths, so blocks are built and sent one
 * at a time. The rate code in the header follows the caller's sample rate until a successful start
 * answer replaces it with the device's.
 */
#include "media/ChnTalk.h"

#include "json/UlvJson.h"
#include "media/FrameInfo.h"
#include "media/G711.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace ULVR_LIB {

namespace {

enum : int {
    ID_TALK_CLAIM = 1434,
    ID_TALK_REQUEST = 1430,
    ID_AUDIO = 1432,
};

constexpr int kBlockHeader = 8;
// These go into the block header. For mu-law the byte is 10 while kEncodeULaw, which picks the
// encoder, is 22; for A-law both are 14.
constexpr int kCodecALaw = 14;
constexpr int kCodecULaw = 10;

// Only a negative session id is refused.
constexpr int kTalkLowestSession = 0;

}  // namespace

CChnTalk::CChnTalk(XHandle user, XHandle device, const STalkRequest& request, int channel, int talkMode)
    : CSubChannel(user, device, request.parseFlag), m_request(request),
      m_rateCode(NSXPTL::AudioCodeFromRate(request.sampleRate)), m_channel(channel), m_talkMode(talkMode)
{
    SetTypeName("ULVR_LIB::CChnTalk");
    // BuildBody prints this field with %s, so a caller's text that fills all 64 bytes must still
    // end inside it.
    m_request.encodeType[sizeof m_request.encodeType - 1] = '\0';
}

int CChnTalk::OnMsg(XMSG* msg)
{
    switch (msg->id) {
    case CHN_MSG_START_ANSWER:
        if (msg->param1 == 0 && msg->pData != nullptr && msg->param2 > 0) {
            // param2 bounds the search for the NUL, so a body that lacks one is not read past its
            // end.
            const std::string body(msg->pData, strnlen(msg->pData, static_cast<std::size_t>(msg->param2)));
            XBASIC::CUlvJson json(body.c_str());
            m_rateCode = NSXPTL::AudioCodeFromRate(json.GetIntOfObjs("AudioFormat/SampleRate", 0));
        }
        // The base class still needs the answer, whether the start succeeded or failed.
        return CSubChannel::OnMsg(msg);
    // param1 is a length in bytes here, not in samples; for encoded data param2 adds the codec
    // byte.
    case TALK_MSG_PCM:
        SendTalkData(msg->param1, msg->pData);
        return 0;
    case TALK_MSG_ENCODED:
        SendTalkBlock(msg->param1, msg->pData, msg->param2);
        return 0;
    default:
        return CSubChannel::OnMsg(msg);
    }
}

std::string CChnTalk::BuildBody(const char* action) const
{
    char text[512];
    std::snprintf(text, sizeof text,
                  "{ \"Name\" : \"OPTalk\", \"OPTalk\" : { \"Action\" : \"%s\", \"Channel\": %d, \"AudioFormat\" : { "
                  "\"BitRate\" : %d, \"EncodeType\" : \"%s\", \"SampleBit\" : %d, \"SampleRate\" : %d } }, "
                  "\"SessionID\" : \"0xc15\" }",
                  action, m_channel, m_request.bitRate, m_request.encodeType, m_request.bitsPerSample,
                  m_request.sampleRate);
    return text;
}

void CChnTalk::Reserve(int payload)
{
    // Reused while a block and its header fit; a larger one makes a larger buffer.
    const std::size_t needed = static_cast<std::size_t>(payload) + kBlockHeader;
    // Growing may move the buffer, so callers take m_work.data() only after this call.
    if (m_work.size() < needed)
        m_work.assign(needed, 0);
}

int CChnTalk::SendTalkData(int length, const char* pcm)
{
    if (length <= 0 || pcm == nullptr)
        return -1;
    // An odd last byte is dropped: 5 bytes give 2 samples, and 1 byte sends nothing yet returns 0.
    const int samples = length / 2;
    const bool ulaw = m_encodeType == kEncodeULaw;
    for (int done = 0; done < samples;) {
        // 100000 samples go out as blocks of 65535 and 34465.
        const int n = std::min(samples - done, kMaxBlockSamples);
        // One byte a sample.
        Reserve(n);
        // The PCM comes as a char pointer that may not be aligned for 16-bit reads, hence the
        // copy.
        std::vector<std::int16_t> block(static_cast<std::size_t>(n));
        std::memcpy(block.data(), pcm + static_cast<std::size_t>(done) * 2, static_cast<std::size_t>(n) * 2);
        int count = 0;
        if (ulaw)
            EncodeG711ULaw(block.data(), m_work.data() + kBlockHeader, n * 2, &count);
        else
            EncodeG711ALaw(block.data(), m_work.data() + kBlockHeader, n * 2, &count);
        SendBlock(ulaw ? kCodecULaw : kCodecALaw, count);
        done += n;
    }
    return 0;
}

int CChnTalk::SendTalkBlock(int length, const char* data, int codec)
{
    if (length <= 0 || data == nullptr)
        return -1;
    for (int done = 0; done < length;) {
        const int n = std::min(length - done, kMaxBlockSamples);
        Reserve(n);
        std::memcpy(m_work.data() + kBlockHeader, data + done, static_cast<std::size_t>(n));
        SendBlock(codec, n);
        done += n;
    }
    return 0;
}

int CChnTalk::SendBlock(int codec, int n)
{
    unsigned char* block = m_work.data();
    block[0] = 0;
    block[1] = 0;
    block[2] = 1;
    block[3] = 0xFA;
    block[4] = static_cast<unsigned char>(codec);
    block[5] = static_cast<unsigned char>(m_rateCode);
    // The length is stored low byte first and leaves out the header: 320 bytes are written as
    // 0x40, 0x01.
    block[6] = static_cast<unsigned char>(n);
    block[7] = static_cast<unsigned char>(n >> 8);
    auto* message = new CQHDevPTL(ID_AUDIO);
    // Our own reference keeps the message alive until SendPtl has returned.
    message->AddRef();
    message->SetBody(reinterpret_cast<const char*>(block), n + kBlockHeader);
    const int sent = SendPtl(message);
    message->Release();
    return sent;
}

int CChnTalk::SendClaim()
{
    return SendClaimText(ID_TALK_CLAIM, BuildBody("Claim").c_str(), kTalkLowestSession);
}

int CChnTalk::SendRequest(int key)
{
    return PostSessionRequest(ID_TALK_REQUEST, BuildBody("Request").c_str(), key, kTalkLowestSession);
}

int CChnTalk::SendStart(int key)
{
    // A mode other than 0 or 1 has no action: the request still goes out, with an empty text.
    const char* action = m_talkMode == 0 ? "Start" : m_talkMode == 1 ? "AcrossStart" : nullptr;
    return PostRequest(ID_TALK_REQUEST, action != nullptr ? BuildBody(action).c_str() : "", key, CHN_MSG_START_ANSWER);
}

int CChnTalk::SendStop(int key)
{
    const char* action = m_talkMode == 0 ? "Stop" : m_talkMode == 1 ? "AcrossStop" : nullptr;
    return PostRequest(ID_TALK_REQUEST, action != nullptr ? BuildBody(action).c_str() : "", key, CHN_MSG_STOP_ANSWER);
}

}  // namespace ULVR_LIB
