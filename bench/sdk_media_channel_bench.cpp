// The live channel's receive path end to end: a synthetic 1080p25 stream (a 200 KB key frame every
// 50 pictures, 20 KB other pictures, 160-byte audio every 20 ms) in NETIP media messages of 4 KB,
// fed to a live channel as its link delivers them: one message per receive of the link, which
// reads up to a socket buffer's worth (32 slices of 4 KB) and hands each slice to the channel; the
// channel cuts the messages, parses the frames and posts those of each receive to its user object
// on another worker. The user counts frames, which the benchmark's thread watches without
// sleeping, as the memcpy baseline pays no wake-up; its CPU is left out of the CPU figures.
// Frames/s and MB/s beside a memcpy of the same bytes (target: 3x or less), and the CPU one live
// channel at 4 Mbit/s takes. ffmpeg's parse of real H.264 beside the frame-stream parser is
// bench_sdk_frame_stream's.
// The same stream sealed with the payload cipher, each message padded with zeros as the cipher
// pads it and Base64-encoded, goes through the link's decipher and the sealed-stream reader instead: the ratio of that
// delivery to the clear one is printed beside.
// The target's baseline copies each slice to its own place in a buffer of the stream's size, as
// the channel copies each byte once into the frame buffers: a copy into one 4 KB buffer that stays
// in the first-level cache never leaves it and makes any code that writes 3.6 MB look slow, so
// that ratio is printed for comparison only.
#include "ratio_reporter.h"

#include "base/HandleCalls.h"
#include "base/MSGObject.h"
#include "base/SelectWorker.h"
#include "base/WaitMsg.h"
#include "base/XTimer.h"
#include "device/DataEncDec.h"
#include "device/NetDevice.h"
#include "media/ChnRealStream.h"
#include "media/FrameBatch.h"
#include "net/CompleteIO.h"
#include "net/NetSelectWoker.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kSlice = 4096;
constexpr std::size_t kSlicesPerReceive = 32;
constexpr int kPictures = 150;
constexpr int kFeed = 30001;

constexpr char kSessionKey[] = "0123456789abcdef";

struct Stream {
    std::string link;  // the bytes of the link: NETIP 1412 messages
    std::string sealedLink;  // the same messages, each body sealed with the payload cipher
    std::size_t mediaBytes = 0;
    int frames = 0;
};

void AppendUnit(std::string& out, const NSXPTL::FRAME_INFO& d, const std::string& payload)
{
    NSXPTL::FRAME_INFO* unit = CSTDStream::PackFrame(d, payload.data(), static_cast<int>(payload.size()));
    out.append(reinterpret_cast<const char*>(unit->frame), static_cast<std::size_t>(unit->frameLength));
    unit->Release();
}

const Stream& Made()
{
    static const Stream s = [] {
        Stream out;
        std::mt19937 random(7);
        std::string media;
        std::vector<std::size_t> pictureEnds;
        std::vector<std::size_t> pictureSizes;
        for (int i = 0; i < kPictures; ++i) {
            NSXPTL::FRAME_INFO d;
            d.type = NSXPTL::FRAME_TYPE_VIDEO;
            d.subtype = i % 50 == 0 ? NSXPTL::FRAME_SUBTYPE_KEY : NSXPTL::FRAME_SUBTYPE_OTHER;
            d.codec = 2;
            d.width = 1920;
            d.height = 1080;
            d.frameRate = 25;
            d.year = 2026;
            d.month = d.day = 1;
            std::string picture(i % 50 == 0 ? 200000 : 20000, '\0');
            for (char& c : picture)
                c = static_cast<char>(random());
            AppendUnit(media, d, picture);
            pictureEnds.push_back(media.size());
            pictureSizes.push_back(picture.size());
            NSXPTL::FRAME_INFO a;
            a.type = NSXPTL::FRAME_TYPE_AUDIO;
            a.codec = 14;
            a.sampleRate = 8000;
            for (int k = 0; k < 2; ++k)
                AppendUnit(media, a, std::string(160, '\x55'));
            out.frames += 3;
        }
        out.mediaBytes = media.size();
        // A picture byte of zero at a message's end is data or padding as the lengths tell; two of
        // them in one picture may fit either way, which a real stream meets rarely and this one,
        // played over and over, would meet each pass: such a byte is made 1.
        for (std::size_t end = kSlice; end <= media.size(); end += kSlice) {
            const auto unit = std::lower_bound(pictureEnds.begin(), pictureEnds.end(), end);
            const std::size_t i = static_cast<std::size_t>(unit - pictureEnds.begin());
            if (media[end - 1] == 0 && unit != pictureEnds.end() && *unit - pictureSizes[i] < end)
                media[end - 1] = 1;
        }
        const auto message = [](std::string& link, const char* body, std::size_t n) {
            char head[20] = {};
            head[0] = static_cast<char>(0xFF);
            head[1] = 1;
            const std::uint16_t id = 1412;
            const auto length = static_cast<std::uint32_t>(n);
            std::memcpy(head + 14, &id, 2);
            std::memcpy(head + 16, &length, 4);
            link.append(head, sizeof head);
            link.append(body, n);
        };
        for (std::size_t at = 0; at < media.size(); at += kSlice) {
            const std::size_t n = std::min(kSlice, media.size() - at);
            message(out.link, media.data() + at, n);
            // As the device sends it: Base64 text with its NUL.
            OS::SZString sealed;
            if (ULVR_LIB::AesEncryptToBase64(media.data() + at, static_cast<int>(n), kSessionKey, sealed) != 1)
                std::abort();
            message(out.sealedLink, sealed.c_str(), sealed.length() + 1);
        }
        return out;
    }();
    return s;
}

// Counts the frames delivered to it, one by one or in batches. The benchmark's thread watches the
// count without sleeping: a wait on a condition variable would put a wake-up of that thread into
// every pass, which the memcpy baseline does not pay and which is no part of the channel.
class Counter : public XBASIC::CMSGObject {
public:
    int OnMsg(XMSG* msg) override
    {
        if (msg->id != 1412 || msg->param3 != 1)
            return 0;
        const auto* batch = dynamic_cast<const ULVR_LIB::CFrameBatch*>(msg->pObject);
        m_frames.fetch_add(batch != nullptr ? static_cast<int>(batch->Frames().size()) : 1, std::memory_order_release);
        return 0;
    }
    // Returns once the frames of the pass have come, and starts the next count.
    void Wait(int frames)
    {
        while (m_frames.load(std::memory_order_acquire) < frames) {
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        }
        m_frames.store(0, std::memory_order_relaxed);
    }

private:
    std::atomic<int> m_frames{0};
};

class FedChannel : public ULVR_LIB::CChnRealStream {
public:
    using CChnRealStream::CChnRealStream;
    // The open with the device's payload cipher, without a link to start: the benchmark feeds it.
    int OnOpen(XMSG*) override { return 0; }
    void Start() override { }
    int OnMsg(XMSG* msg) override
    {
        if (msg->id == kFeed) {
            // As the link's receive hands over what it read: slice by slice, then the frames.
            for (int at = 0; at < msg->param1; at += static_cast<int>(kSlice))
                OnRecvData(msg->pData + at, std::min(static_cast<int>(kSlice), msg->param1 - at));
            HandFramesOver();
            return 0;
        }
        return CChnRealStream::OnMsg(msg);
    }
};

// The CPU time per pass of the benchmark's thread in the last run of each delivery, in ms.
double g_watcherCpuMs = 0;
double g_sealedWatcherCpuMs = 0;

double ThreadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

void Deliver(benchmark::State& state, const std::string& link, bool sealed, double& watcherCpuMs)
{
    const Stream& s = Made();
    auto* counter = new Counter;
    ULVR_LIB::SRealStreamRequest request;
    request.parseFlag = 1;
    auto* channel = new FedChannel(counter->GetHandle(), 0, request);
    ULVR_LIB::CDataEncDec* cipher = sealed ? ULVR_LIB::NewDataEncDec(1, "", 0, kSessionKey) : nullptr;
    if (cipher != nullptr)
        XBASIC::SendMsg(channel->GetHandle(),
                        XMSG::NewMsg(ULVR_LIB::DEV_MSG_OPEN_REAL, 0, 0, 3600000, nullptr, nullptr, cipher));
    // The last unit waits for the next one's header: one pass delivers all frames but one, the
    // next pass's first header completes it.
    bool first = true;
    const double watcherStart = ThreadCpuMs();
    for (auto _ : state) {
        // Each slice stands where the socket's receive left it: the stream outlives the run, so
        // the message points at it (the receive's own copy is what the memcpy baseline measures).
        for (std::size_t at = 0; at < link.size(); at += kSlice * kSlicesPerReceive) {
            const std::size_t n = std::min(kSlice * kSlicesPerReceive, link.size() - at);
            XBASIC::SendMsg(channel->GetHandle(),
                            XMSG::NewMsg(kFeed, static_cast<int>(n), 0, 0, link.data() + at, nullptr, nullptr));
        }
        counter->Wait(first ? s.frames - 1 : s.frames);
        first = false;
    }
    watcherCpuMs = (ThreadCpuMs() - watcherStart) / static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.link.size()));
    XBASIC::DestroyObject(channel->GetHandle(), 0);
    XBASIC::DestroyObject(counter->GetHandle(), 0);
    if (cipher != nullptr)
        cipher->Release();
}

void ChannelDelivery(benchmark::State& state)
{
    Deliver(state, Made().link, false, g_watcherCpuMs);
}
BENCHMARK(ChannelDelivery)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void SealedChannelDelivery(benchmark::State& state)
{
    Deliver(state, Made().sealedLink, true, g_sealedWatcherCpuMs);
}
BENCHMARK(SealedChannelDelivery)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void MemcpySlices(benchmark::State& state)
{
    const Stream& s = Made();
    std::string target(kSlice, '\0');
    for (auto _ : state) {
        for (std::size_t at = 0; at < s.link.size(); at += kSlice) {
            const std::size_t n = std::min(kSlice, s.link.size() - at);
            std::memcpy(target.data(), s.link.data() + at, n);
            benchmark::DoNotOptimize(target.data());
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.link.size()));
}
BENCHMARK(MemcpySlices)->Unit(benchmark::kMillisecond);

// The same slices copied each to its own place in a buffer of the stream's size: the bytes land in
// memory as the frames' own buffers do, not in one 4 KB buffer that stays in the first-level cache.
void MemcpyWhole(benchmark::State& state)
{
    const Stream& s = Made();
    std::string target(s.link.size(), '\0');
    for (auto _ : state) {
        for (std::size_t at = 0; at < s.link.size(); at += kSlice) {
            const std::size_t n = std::min(kSlice, s.link.size() - at);
            std::memcpy(target.data() + at, s.link.data() + at, n);
        }
        benchmark::DoNotOptimize(target.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.link.size()));
}
BENCHMARK(MemcpyWhole)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    XMSG::SetPoolSize(1024);
    XBASIC::CreateRunDriver(2);
    XBASIC::CreateXTimer();
    XBASIC::CMSGObject::Init();
    benchmark::Initialize(&argc, argv);
    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const Stream& s = Made();
    const double mb = static_cast<double>(s.link.size()) / 1e6;
    const double delivery = reporter.time_of("ChannelDelivery/process_time/real_time") / 1e3;
    // Without the benchmark's thread, which watches the count.
    const double cpu = reporter.cpu_time_of("ChannelDelivery/process_time/real_time") / 1e3 - g_watcherCpuMs / 1e3;
    const double copy = reporter.time_of("MemcpySlices") / 1e3;
    const double copyCpu = reporter.cpu_time_of("MemcpySlices") / 1e3;
    const double whole = reporter.time_of("MemcpyWhole") / 1e3;
    const double wholeCpu = reporter.cpu_time_of("MemcpyWhole") / 1e3;
    std::printf("stream: %.1f MB on the link, %d frames (pictures and audio), in %zu-byte slices\n", mb, s.frames,
                kSlice);
    if (delivery > 0 && whole > 0) {
        std::printf("channel receive and delivery: %.0f MB/s, %.0f frames/s\n", mb / delivery, s.frames / delivery);
        std::printf("channel receive and delivery / a memcpy of the same bytes: %.2fx (target <= 3x)\n",
                    delivery / whole);
        // CPU time: the channel's of every thread of the process (it hands frames to another
        // worker), the copies' of the one thread that does them; not disturbed by other processes.
        std::printf("the same in CPU time: %.2fx\n", cpu / wholeCpu);
        if (copy > 0)
            std::printf("channel / memcpy of each slice into one 4 KB buffer (in cache): %.2fx (CPU time: %.2fx)\n",
                        delivery / copy, cpu / copyCpu);
        // 4 Mbit/s is 0.5 MB of link bytes a second.
        std::printf("CPU of one live channel at 4 Mbit/s: %.3f%% of a core\n", cpu / mb * 0.5 * 100.0);
    }
    const double sealed = reporter.time_of("SealedChannelDelivery/process_time/real_time") / 1e3;
    const double sealedCpu =
        reporter.cpu_time_of("SealedChannelDelivery/process_time/real_time") / 1e3 - g_sealedWatcherCpuMs / 1e3;
    if (sealed > 0 && delivery > 0 && whole > 0) {
        std::printf("sealed channel receive and delivery / a memcpy of the same bytes: %.2fx (CPU time: %.2fx)\n",
                    sealed / whole, sealedCpu / wholeCpu);
        std::printf("sealed / clear channel receive and delivery: %.2fx (CPU time: %.2fx)\n", sealed / delivery,
                    sealedCpu / cpu);
    }
    return 0;
}
