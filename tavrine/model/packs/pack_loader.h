// Picks the reader of a firmware pack or cache file by its version byte. Kept apart from the
// abstract pack, so that the pack knows none of its readers. GUI thread only, as the readers.
#pragma once

#include "model/packs/pack.h"

#include <memory>

namespace firmware_pack {

// Opens a version 2 or 3 file with its reader; an empty pointer for anything else. The reader
// is returned even when opening failed: its error() tells (0 = opened).
std::shared_ptr<pack> load(const QString& path, const name_cipher& hardware_name_decryptor,
                           const name_cipher& version_name_decryptor);
// Why load gives no reader for path, in words (translated): the system's reason the file cannot be
// read, or what keeps it from being a pack of a version read here.
QString no_reader_cause(const QString& path);

}  // namespace firmware_pack
