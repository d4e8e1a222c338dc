// Feeds arbitrary bytes to the scripting API's readers of outside input: the flat map of an
// HTTP body, and the value parsers for argument texts of commands and scripts with the sleep and
// tone lengths made of them.
#include "scripting/sapi.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray body(reinterpret_cast<const char*>(data), int(size));
    const QMap<QString, QString> map = sapi::flat_json_map(body);
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        if (it.key().isNull())
            __builtin_trap();
    }
    const QString text = QString::fromUtf8(body);
    try {
        sapi::parse_bool(text);
    } catch (const sapi::unsupported_value_exception& e) {
        if (e.value() != text)
            __builtin_trap();
    }
    const float frequency = sapi::parse_frequency(text);
    const float duration = sapi::parse_duration(text);
    if (sapi::sleep_milliseconds(duration) < 0)
        __builtin_trap();
    // Tones shorter than 10 ms keep each run small; bounds are checked whatever the values.
    if (duration < 0.01F) {
        const QByteArray samples = sapi::beep_samples(frequency, duration);
        if (samples.size() % 2 != 0)
            __builtin_trap();
    }
    if (size >= 2 * sizeof(float)) {
        float raw[2];
        std::memcpy(raw, data, sizeof raw);
        if (sapi::sleep_milliseconds(raw[0]) < 0)
            __builtin_trap();
        if (!(raw[1] > 0.01F))
            sapi::beep_samples(raw[0], raw[1]);
    }
    return 0;
}
