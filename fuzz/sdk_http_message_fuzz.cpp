// Feeds arbitrary bytes to the HTTP-family framing and message parse, whole and as a growing
// buffer in pieces: they never crash, the growing buffer frames exactly as the whole one does and
// gives the same body, and a framed message never claims more bytes than it was given.
#include "proto/HttpPtl.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1 || size > (1u << 20))
        return 0;
    const std::size_t piece = 1 + data[0] % 64;
    const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    const int n = static_cast<int>(bytes.size());

    int head = 0;
    int body = 0;
    const int whole = NSXPTL::CheckHttpMessage(bytes.c_str(), n, &head, &body);
    if (whole == NSXPTL::HTTP_FRAME_COMPLETE && static_cast<long long>(head) + body > n)
        std::abort();

    NSXPTL::SHttpFrameState state;
    int grown = 0;
    int grownHead = 0;
    int grownBody = 0;
    for (std::size_t end = 0; end < bytes.size();) {
        end = std::min(bytes.size(), end + piece);
        grown = NSXPTL::CheckHttpMessage(state, bytes.c_str(), static_cast<int>(end), &grownHead, &grownBody);
        if (grown == NSXPTL::HTTP_FRAME_COMPLETE || grown < 0)
            break;
    }
    if (n > 0 && grown == NSXPTL::HTTP_FRAME_COMPLETE && (whole != grown || head != grownHead || body != grownBody))
        std::abort();

    NSXPTL::CHttpPtl message;
    message.SetMaxBody(1 << 20);
    message.SetRecvMode(NSXPTL::HTTP_RECV_TEXT);
    const int parsed = message.Parse(bytes.c_str(), n);

    // The same bytes to a message in pieces, each time at a new address: the same body.
    NSXPTL::CHttpPtl pieces;
    pieces.SetMaxBody(1 << 20);
    int piecesParsed = 0;
    for (std::size_t end = 0; end < bytes.size();) {
        end = std::min(bytes.size(), end + piece);
        const std::string moved = bytes.substr(0, end);
        piecesParsed = pieces.Parse(moved.c_str(), static_cast<int>(end));
        if (piecesParsed == NSXPTL::HTTP_FRAME_COMPLETE || piecesParsed < 0)
            break;
    }
    if (parsed == NSXPTL::HTTP_FRAME_COMPLETE && piecesParsed == NSXPTL::HTTP_FRAME_COMPLETE &&
        (message.GetContentLength() != pieces.GetContentLength() ||
         std::memcmp(message.GetContent(), pieces.GetContent(), static_cast<std::size_t>(message.GetContentLength())) !=
             0))
        std::abort();

    if (parsed == NSXPTL::HTTP_FRAME_COMPLETE) {
        XData* kept = message.TakeContentData();
        if (kept != nullptr)
            kept->Release();
        int length = 0;
        message.ToString(&length);
    }
    return 0;
}
