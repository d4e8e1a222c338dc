// A status report of the NAT-traversal library as it reaches the SDK (list or single form) read
// into the status checker, and the same text read by every kind's status object in both reply
// shapes, with the DSS stream and level reads over what they took.
#include "device/DevStatusChecker.h"
#include "device/NetXTS.h"
#include "device/QHCloud.h"
#include "json/UlvJson.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    CDevStatusChecker::CreateInstance();
    ULVR_LIB::OnDevStatusReport(text.c_str());
    CDevStatusChecker::DestroyInstance();

    XBASIC::CUlvJson document(text.c_str());
    cJSON* root = document.GetJson(nullptr);
    for (int kind = 0; kind <= 12; ++kind) {
        QHCloudAPI::SDevStatus* status = QHCloudAPI::NewStatusOfKind(kind);
        status->AddRef();
        status->ParseConnStatus(root);
        const OS::SZString connText = status->ToString();
        status->ParseStatus(root);
        const OS::SZString text2 = status->ToString();
        // The diagnostic texts stay within their limits.
        if (std::string(connText.c_str()).size() > 255 || std::string(text2.c_str()).size() > 255)
            std::abort();
        if (auto* dss = dynamic_cast<QHCloudAPI::SDevDSSStatus*>(status)) {
            for (int channel = -1; channel <= dss->GetChannelCount(); ++channel) {
                dss->GetChannelStreamStatus(channel, 0);
                dss->GetChannelStreamStatus(channel, 1);
                dss->GetChannelLevels(channel);
                for (int n = -1; n <= 10; ++n) {
                    const int level = dss->GetChannelLevel(channel, n);
                    if (level != -1 && (level < 1 || level > 9))
                        std::abort();
                    dss->GetLevelStream(channel, n);
                }
            }
        }
        status->Release();
    }
    return 0;
}
