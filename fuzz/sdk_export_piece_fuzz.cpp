// The export's reading of a device's pieces: the input is what a device session hands an export
// as its 3505 messages. Its first byte chooses the read option (bit 0: 20480, one piece only);
// the rest is cut into messages as cut_answers does, each a flag byte (bit 0: the body came under
// the payload cipher, bit 1: the device refused the read) and the body. After them the link ends.
// Whatever they hold, the export reports once, writes no more bytes than the bodies carry, and
// leaves nothing beside its target.
#include "scripted_peer.h"
#include "sdk_runtime.h"

#include "base/HandleCalls.h"
#include "base/MSGObject.h"
#include "base/XData.h"
#include "device/DevExportFile.h"
#include "device/NetDevice.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

constexpr int kPieceMsg = 3505;
constexpr std::int64_t kMaxBytes = 1 << 20;

std::string folder;

// Records the export's one report.
class ExportCaller : public XBASIC::CMSGObject {
public:
    int OnMsg(XMSG* msg) override
    {
        if (msg->id == ULVR_LIB::EXPORT_MSG_RESULT) {
            {
                std::lock_guard<std::mutex> hold(m_mutex);
                ++m_reports;
            }
            m_changed.notify_all();
        }
        return XBASIC::CMSGObject::OnMsg(msg);
    }

    // Whether a report came (10 s at most); how many came by then.
    int WaitForReport()
    {
        std::unique_lock<std::mutex> hold(m_mutex);
        m_changed.wait_for(hold, std::chrono::seconds(10), [&] { return m_reports > 0; });
        return m_reports;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_reports = 0;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    StartSdkRuntime();
    char path[] = "/tmp/ulvar_export_fuzz_XXXXXX";
    if (::mkdtemp(path) == nullptr)
        std::abort();
    folder = path;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const int option = (data[0] & 1) != 0 ? ULVR_LIB::CDevExportFile::kPieceSize : 0;
    const std::vector<std::string> pieces = fuzz_support::cut_answers(data + 1, size - 1);
    const std::string target = folder + "/exported.bin";

    auto* caller = new ExportCaller;
    caller->AddRef();
    // A session that never connects: it takes the export's registration and its reads.
    auto* device = new ULVR_LIB::CNetDevice(ULVR_LIB::DEV_CONNECT_DIRECT);
    const XHandle deviceHandle = device->GetHandle();
    const XHandle exportHandle =
        ULVR_LIB::CDevExportFile::Create(caller->GetHandle(), deviceHandle, target.c_str(), option, kMaxBytes);
    std::size_t carried = 0;
    for (const std::string& piece : pieces) {
        if (piece.empty())
            continue;
        const int flags = static_cast<unsigned char>(piece[0]);
        auto* body = new XData(piece.data() + 1, static_cast<int>(piece.size() - 1), 1);
        carried += piece.size() - 1;
        XBASIC::SendMsg(exportHandle,
                        XMSG::NewMsgFrom(deviceHandle, kPieceMsg, (flags & 2) != 0 ? -1 : 0,
                                         static_cast<int>(piece.size() - 1), flags & 1, body->Data(), "", body));
    }
    XBASIC::SendMsg(exportHandle,
                    XMSG::NewMsgFrom(deviceHandle, ULVR_LIB::DEV_MSG_STATE, ULVR_LIB::DEV_STATE_DISCONNECTED));
    if (caller->WaitForReport() != 1)
        std::abort();

    std::error_code error;
    const auto written = std::filesystem::file_size(target, error);
    if (!error && written > carried)
        std::abort();
    std::filesystem::remove(target, error);

    XBASIC::DestroyObject(exportHandle, 0);
    XBASIC::DestroyObject(deviceHandle, 0);
    XBASIC::DestroyObject(caller->GetHandle(), 0);
    caller->Release();
    XBASIC::DrainReleaseQueue();
    // The export's file of its own beside the target is gone once it has reported.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        if (entry.path() != target)
            std::abort();
    return 0;
}
