#include "model/packs/pack_loader.h"

#include "model/packs/pack_v2.h"
#include "model/packs/pack_v3.h"

namespace firmware_pack {

std::shared_ptr<pack> load(const QString& path, const name_cipher& hardware_name_decryptor,
                           const name_cipher& version_name_decryptor)
{
    std::shared_ptr<pack> reader;
    switch (probe_version(path)) {
    case 2:
        reader = std::make_shared<pack_v2>();
        break;
    case 3:
        reader = std::make_shared<pack_v3>();
        break;
    default:
        return {};
    }
    reader->open(path, hardware_name_decryptor, version_name_decryptor);
    return reader;
}

}  // namespace firmware_pack
