// What commands and the window's slots need to read a firmware pack: the pack opened with this
// installation's ciphers. The service link, which holds them, implements it. GUI thread.
#pragma once

#include <QString>

#include <memory>

namespace firmware_pack {
class pack;
}

class pack_loader {
public:
    // Opens the pack at path into pack (left null when the file could not be read, and then
    // file_failure::of_path says why); true when it opened without error.
    virtual bool load_pack(std::shared_ptr<firmware_pack::pack>& pack, const QString& path) const = 0;

protected:
    ~pack_loader() = default;
};
