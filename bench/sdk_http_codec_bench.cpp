// The SDK's text protocol codec: parse of a 400-byte HTTP answer and parse and pack of an XSIP
// message (300-byte head, 500-byte JSON body) beside libhttp-parser's header parse of the same
// bytes (and the parse with its JSON body read, beside the JSON library's parse of that body
// alone); a 1 MB chunked gzip body beside zlib's inflate alone; and an 8 MB chunked body fed in
// 1,460-byte pieces beside a 64 KB one (linear framing: the same time per byte), both beside the
// same pieces appended and copied once without framing (what the caches make of the two sizes).
#include "base/Compress.h"
#include "proto/HttpPtl.h"
#include "proto/XSIPProtocol.h"
#include "ratio_reporter.h"

#include <benchmark/benchmark.h>
#include <http_parser.h>

#include <cstdio>
#include <string>

namespace {

using namespace NSXPTL;

const std::string& Answer400()
{
    static const std::string text = [] {
        std::string body = "{\"code\":0,\"msg\":\"ok\",\"data\":{\"id\":\"1234567890\",\"state\":\"online\"}}";
        std::string head = "HTTP/1.1 200 OK\r\nServer: bench\r\nDate: Sun, 13 Dec 2026 09:00:00 GMT\r\n"
                           "Content-Type: application/json\r\nCache-Control: no-cache\r\nConnection: keep-alive\r\n"
                           "X-Request-Id: 0123456789abcdef0123456789abcdef\r\nContent-Length: " +
            std::to_string(body.size()) + "\r\n";
        while (head.size() + body.size() + 2 < 400) {
            head +=
                "X-Pad: " + std::string(std::min<std::size_t>(40, 400 - head.size() - body.size() - 11), 'p') + "\r\n";
        }
        return head + "\r\n" + body;
    }();
    return text;
}

std::string JsonBody500()
{
    std::string text = "{\"sParam\":\"";
    text += std::string(460, 'j');
    text += "\",\"nParam1\":1}";
    return text;
}

const std::string& XsipMessage()
{
    static const std::string text = [] {
        CXSIPPtlUser user;
        user.SetLocal("client0001", nullptr, "127.0.0.1", 5070);
        user.SetRemote("server0001", nullptr, "127.0.0.1", 6000);
        CXSIPProtocol* msg = user.CreateRequest(1, 2, 3, 4, 5, "MESSAGE");
        msg->AddRef();
        CXSIPProtocol::SetJsonBody(msg, 7, 9, "NetLog", JsonBody500().c_str(), kXSIPNoRet, "");
        int length = 0;
        std::string packed = msg->ToString(&length);
        msg->Release();
        return packed;
    }();
    return text;
}

// The same head with an HTTP start line, for the reference parser, which knows no SIP.
std::string AsHttp(const std::string& sip)
{
    std::size_t lineEnd = sip.find("\r\n");
    return "POST /sip/server0001/127.0.0.1:6000 HTTP/1.1" + sip.substr(lineEnd);
}

int Noop(http_parser*)
{
    return 0;
}
int NoopData(http_parser*, const char*, size_t)
{
    return 0;
}

void ReferenceParse(benchmark::State& state, const std::string& bytes, http_parser_type type)
{
    http_parser_settings settings{};
    settings.on_message_begin = Noop;
    settings.on_url = NoopData;
    settings.on_status = NoopData;
    settings.on_header_field = NoopData;
    settings.on_header_value = NoopData;
    settings.on_headers_complete = Noop;
    settings.on_body = NoopData;
    settings.on_message_complete = Noop;
    for (auto _ : state) {
        http_parser parser;
        http_parser_init(&parser, type);
        benchmark::DoNotOptimize(http_parser_execute(&parser, &settings, bytes.data(), bytes.size()));
    }
}

void http_parser_answer(benchmark::State& state)
{
    ReferenceParse(state, Answer400(), HTTP_RESPONSE);
}
BENCHMARK(http_parser_answer);

void codec_parse_answer(benchmark::State& state)
{
    const std::string& bytes = Answer400();
    for (auto _ : state) {
        CHttpPtl message;
        benchmark::DoNotOptimize(message.Parse(bytes.c_str(), static_cast<int>(bytes.size())));
    }
}
BENCHMARK(codec_parse_answer);

void http_parser_xsip(benchmark::State& state)
{
    ReferenceParse(state, AsHttp(XsipMessage()), HTTP_REQUEST);
}
BENCHMARK(http_parser_xsip);

// A new message parses the bytes; with readBody, its body's name is read too, which reads the JSON
// body (the parse alone leaves it for its first use).
void ParseXsip(benchmark::State& state, bool readBody)
{
    const std::string& bytes = XsipMessage();
    for (auto _ : state) {
        auto* msg = new CXSIPProtocol();
        msg->AddRef();
        benchmark::DoNotOptimize(msg->Parse(bytes.c_str(), static_cast<int>(bytes.size())));
        if (readBody) {
            benchmark::DoNotOptimize(msg->GetName());
        }
        msg->Release();
    }
}

void xsip_parse(benchmark::State& state)
{
    ParseXsip(state, false);
}
BENCHMARK(xsip_parse);

void xsip_parse_and_body(benchmark::State& state)
{
    ParseXsip(state, true);
}
BENCHMARK(xsip_parse_and_body);

// The JSON library's parse of the same body alone: the share of the body read no codec can avoid.
void json_parse_body(benchmark::State& state)
{
    const std::string& bytes = XsipMessage();
    const std::string body = bytes.substr(bytes.find("\r\n\r\n") + 4);
    for (auto _ : state) {
        cJSON* root = cJSON_Parse(body.c_str());
        benchmark::DoNotOptimize(root);
        cJSON_Delete(root);
    }
}
BENCHMARK(json_parse_body);

// The same bytes through the HTTP-family codec alone: the XSIP parse adds its record and the
// JSON body.
void codec_parse_xsip(benchmark::State& state)
{
    const std::string& bytes = XsipMessage();
    for (auto _ : state) {
        CHttpPtl message;
        benchmark::DoNotOptimize(message.Parse(bytes.c_str(), static_cast<int>(bytes.size())));
    }
}
BENCHMARK(codec_parse_xsip);

void xsip_pack(benchmark::State& state)
{
    CXSIPPtlUser user;
    user.SetLocal("client0001", nullptr, "127.0.0.1", 5070);
    user.SetRemote("server0001", nullptr, "127.0.0.1", 6000);
    const std::string body = JsonBody500();
    for (auto _ : state) {
        CXSIPProtocol* msg = user.CreateRequest(1, 2, 3, 4, 5, "MESSAGE");
        msg->AddRef();
        msg->SetContent(body.c_str());
        int length = 0;
        benchmark::DoNotOptimize(msg->ToString(&length));
        msg->Release();
    }
}
BENCHMARK(xsip_pack);

std::string Text(std::size_t size)
{
    std::string text;
    char line[64];
    for (int i = 0; text.size() < size; ++i) {
        std::snprintf(line, sizeof(line), "line %08d of the answer body\n", i);
        text += line;
    }
    text.resize(size);
    return text;
}

std::string Chunked(const std::string& body, bool gzip)
{
    std::string out = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n";
    out += gzip ? "Content-Encoding: gzip\r\n\r\n" : "\r\n";
    char size[16];
    for (std::size_t i = 0; i < body.size(); i += 4096) {
        std::string piece = body.substr(i, 4096);
        std::snprintf(size, sizeof(size), "%zx\r\n", piece.size());
        out += size + piece + "\r\n";
    }
    return out + "0\r\n\r\n";
}

const std::string& Gzipped1M()
{
    static const std::string packed = [] {
        const std::string text = Text(1 << 20);
        XData out;
        XBASIC::GZCompress(text.data(), static_cast<int>(text.size()), out);
        return std::string(out.Data(), static_cast<std::size_t>(out.Size()));
    }();
    return packed;
}

void zlib_inflate_1mb(benchmark::State& state)
{
    const std::string& packed = Gzipped1M();
    for (auto _ : state) {
        XData out;
        benchmark::DoNotOptimize(XBASIC::ZUncompress(packed.data(), static_cast<int>(packed.size()), out));
    }
    state.SetBytesProcessed(state.iterations() * (1 << 20));
}
BENCHMARK(zlib_inflate_1mb);

void chunked_gzip_1mb(benchmark::State& state)
{
    const std::string message = Chunked(Gzipped1M(), true);
    for (auto _ : state) {
        CHttpPtl reply;
        benchmark::DoNotOptimize(reply.Parse(message.c_str(), static_cast<int>(message.size())));
    }
    state.SetBytesProcessed(state.iterations() * (1 << 20));
}
BENCHMARK(chunked_gzip_1mb);

// A receiver's way: the buffer grows by 1,460 bytes and the whole of it is offered every time.
void chunked_in_pieces(benchmark::State& state)
{
    const std::string message = Chunked(Text(static_cast<std::size_t>(state.range(0))), false);
    std::string buffer;
    buffer.reserve(message.size() + 1);
    for (auto _ : state) {
        CHttpPtl reply;
        buffer.clear();
        int r = 0;
        for (std::size_t i = 0; i < message.size(); i += 1460) {
            buffer.append(message, i, 1460);
            r = reply.Parse(buffer.c_str(), static_cast<int>(buffer.size()));
        }
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(message.size()));
}
BENCHMARK(chunked_in_pieces)->Arg(64 << 10)->Arg(1 << 20)->Arg(8 << 20);

// The least a receiver that undoes the chunks can do with the same bytes: each piece appended to
// the buffer, then copied once more to where the body lives, with no framing at all. Its own ratio
// of 8 MB to 64 KB is the share of the caches and memory, which no codec can remove.
void copy_in_pieces(benchmark::State& state)
{
    const std::string message = Chunked(Text(static_cast<std::size_t>(state.range(0))), false);
    std::string buffer;
    buffer.reserve(message.size() + 1);
    std::string body;
    body.reserve(message.size() + 1);
    for (auto _ : state) {
        buffer.clear();
        body.clear();
        for (std::size_t i = 0; i < message.size(); i += 1460) {
            buffer.append(message, i, 1460);
            body.append(buffer, i, 1460);
        }
        benchmark::DoNotOptimize(buffer.data());
        benchmark::DoNotOptimize(body.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(message.size()));
}
BENCHMARK(copy_in_pieces)->Arg(64 << 10)->Arg(1 << 20)->Arg(8 << 20);

void Ratio(const ratio_reporter& r, const char* measured, const char* baseline, double scale, const char* text,
           const char* target)
{
    const double m = r.time_of(measured);
    const double b = r.time_of(baseline);
    if (m <= 0 || b <= 0)
        std::printf("%s: not measured\n", text);
    else
        std::printf("%s: %.2fx%s\n", text, m / b / scale, target);
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("answer %zu bytes, XSIP message %zu bytes\n", Answer400().size(), XsipMessage().size());
    Ratio(reporter, "codec_parse_answer", "http_parser_answer", 1, "400-byte answer: codec parse / http_parser",
          " (target <= 3x)");
    Ratio(reporter, "codec_parse_xsip", "http_parser_xsip", 1, "XSIP message: HTTP-family parse / http_parser",
          " (target <= 3x)");
    Ratio(reporter, "xsip_parse", "http_parser_xsip", 1,
          "XSIP message: XSIP parse (record; JSON body read on first use) / http_parser", " (target <= 3x)");
    Ratio(reporter, "xsip_parse_and_body", "http_parser_xsip", 1,
          "XSIP message: XSIP parse and its JSON body read / http_parser", "");
    Ratio(reporter, "json_parse_body", "http_parser_xsip", 1,
          "XSIP message: the JSON library's body parse alone / http_parser", "");
    Ratio(reporter, "xsip_pack", "http_parser_xsip", 1, "XSIP message: codec pack / http_parser parse",
          " (target <= 3x)");
    Ratio(reporter, "chunked_gzip_1mb", "zlib_inflate_1mb", 1, "1 MB chunked gzip body / zlib inflate alone",
          " (target <= 1.5x)");
    // Per byte: the 8 MB body is 128 times the 64 KB one.
    Ratio(reporter, "chunked_in_pieces/8388608", "chunked_in_pieces/65536", 128,
          "chunked body in 1,460-byte pieces, time per byte 8 MB / 64 KB", " (linear: target <= 2x)");
    Ratio(reporter, "copy_in_pieces/8388608", "copy_in_pieces/65536", 128,
          "  the same pieces appended and copied once, no framing (the caches' share), 8 MB / 64 KB", "");
    Ratio(reporter, "chunked_in_pieces/8388608", "copy_in_pieces/8388608", 1,
          "  8 MB chunked body in pieces / the same pieces appended and copied once", "");
    // Beside 1 MB as well: 64 KB runs from the cache, 8 MB from memory.
    Ratio(reporter, "chunked_in_pieces/8388608", "chunked_in_pieces/1048576", 8,
          "chunked body in 1,460-byte pieces, time per byte 8 MB / 1 MB", " (linear: 1x)");
    return 0;
}
