// Pack and cache files are outside input: the bytes become a file that is opened through the
// loader as a pack and as the core opens its cache, everything listed and extracted, and a firmware
// added to whatever opened. After a successful addition the file must open again and hold it
// (the firmware added, or the one of that name it held already). A cache that fails to open is
// named in words, and one found cut short must open once cut back to its whole blocks.
#include "model/packs/pack_loader.h"
#include "model/packs/pack_v3.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <cstdint>
#include <cstdlib>
#include <unistd.h>

namespace {

// Decryptors that accept what a real cipher would (whole 16-byte units) and pass it through,
// so the readers get past the names; anything else fails as a wrong key would.
QByteArray pass_name(const QByteArray& stored)
{
    return stored.size() % 16 == 0 ? stored : QByteArray();
}

// Takes off the padding pad_payload puts on, as the real envelope takes off its own: the reader
// holds a payload to the size its block records.
QByteArray pass_payload(const QByteArray& stored, quint64)
{
    if (stored.isEmpty() || stored.size() % 16 != 0)
        return {};
    const int pad = static_cast<unsigned char>(stored.back());
    return pad >= 1 && pad <= 16 ? stored.left(stored.size() - pad) : stored;
}

QByteArray pad_name(const QByteArray& plain)
{
    QByteArray stored = plain;
    stored.append(QByteArray(16 - plain.size() % 16, '\0'));
    return stored;
}

QByteArray pad_payload(const QByteArray& plain, quint64)
{
    const int pad = 16 - plain.size() % 16;
    return plain + QByteArray(pad, char(pad));
}

void remove_scratch();

const QString& scratch_path()
{
    static const QString path = QDir::tempPath() + QStringLiteral("/fuzz_pack_reader-%1.tqpack").arg(::getpid());
    // Registered after the path exists, so it runs before the path is destroyed.
    static const bool cleaned_at_exit = std::atexit(remove_scratch) == 0;
    (void)cleaned_at_exit;
    return path;
}

void remove_scratch()
{
    QFile::remove(scratch_path());
}

void write_scratch(const uint8_t* data, size_t size)
{
    QFile file(scratch_path());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        std::abort();
    file.write(reinterpret_cast<const char*>(data), qint64(size));
}

void exercise(firmware_pack::pack& opened)
{
    for (const auto& entry : opened.hardware_list()) {
        const QString version = opened.version_at(quint8(entry.index));
        opened.sdk_type(version);
        opened.extract(version, pass_payload);
    }
    for (int index = 0; index < 256; ++index) {
        const QString version = opened.version_at(quint8(index));
        if (version.isEmpty())
            continue;
        opened.contains(version);
        opened.sdk_type(version);
        opened.extract(version, pass_payload);
    }
    opened.diagnose();
}

void add_and_reopen(firmware_pack::pack& opened, bool as_cache)
{
    if (opened.error() != 0)
        return;
    const QString name = QStringLiteral("fuzz-added");
    if (!opened.add_firmware(name, QByteArrayLiteral("firmware bytes"), pad_name, pad_payload, 42))
        return;
    const auto* v3 = dynamic_cast<const firmware_pack::pack_v3*>(&opened);
    const bool held_already = v3 != nullptr && v3->last_add() == firmware_pack::pack_v3::add_outcome::already_held;
    std::shared_ptr<firmware_pack::pack> again;
    if (as_cache) {
        auto cache = std::make_shared<firmware_pack::pack_v3>();
        cache->open_cache(scratch_path(), pass_name);
        again = cache;
    } else {
        again = firmware_pack::load(scratch_path(), pass_name, pass_name);
    }
    if (!again || again->error() != 0 || !again->contains(name))
        std::abort();
    if (!held_already && !again->extract(name, pass_payload).startsWith("firmware bytes"))
        std::abort();
}

void name_the_problem_and_mend(firmware_pack::pack_v3& cache)
{
    using problem = firmware_pack::pack_v3::open_problem;
    if (cache.problem() == problem::none)
        return;
    if (cache.problem_text().isEmpty())
        std::abort();
    if (cache.problem() != problem::cut_short)
        return;
    QString failure;
    if (!cache.keep_whole_blocks(failure))
        std::abort();
    if (!cache.open_cache(scratch_path(), pass_name))
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    write_scratch(data, size);
    firmware_pack::probe_version(scratch_path());
    if (auto opened = firmware_pack::load(scratch_path(), pass_name, pass_name)) {
        exercise(*opened);
        add_and_reopen(*opened, false);
    }

    write_scratch(data, size);
    firmware_pack::pack_v3 cache;
    cache.open_cache(scratch_path(), pass_name);
    name_the_problem_and_mend(cache);
    exercise(cache);
    cache.scripts();
    add_and_reopen(cache, true);
    return 0;
}
