// Feeds arbitrary bytes to the update repository's check answer decoder and renders what it
// accepted as the change-log text the user would see; the same bytes go to the reader of the
// staged build's signature file, which lies in the working folder.
#include "services/staged_update.h"
#include "services/update_repository.h"

#include <QByteArray>
#include <QtGlobal>

#include <cstddef>
#include <cstdint>

namespace {

void quiet(QtMsgType, const QMessageLogContext&, const QString&) { }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const auto previous = qInstallMessageHandler(quiet);
    Q_UNUSED(previous);
    const QByteArray body(reinterpret_cast<const char*>(data), int(size));
    const auto answer = update_repository::parse_check_answer(body);
    if (answer) {
        update_repository::is_announced(answer->info.latest, 1964, 0);
        update_repository::changelog_html(answer->info);
        if (!answer->signature.isEmpty() && answer->signature.size() != update_repository::ed25519_signature_size)
            __builtin_trap();
    }
    const auto record = staged_update::parse_signature_file(body);
    if (record && (record->build <= 0 || record->signature.size() != update_repository::ed25519_signature_size))
        __builtin_trap();
    return 0;
}
