// The start-up sequence and the cipher callbacks of the firmware cache and packs.
#include "core/core.h"

#include "core/command_executor.h"

#include "core/core_constants.h"
#include "model/log/log_sources.h"
#include "device/sdk/prototype.h"
#include "model/crypto/aes_envelope.h"
#include "model/crypto/key_derivation.h"
#include "model/crypto/random_values.h"
#include "model/packs/pack.h"
#include "model/program/program_folders.h"
#include "services/rpc.h"

#include <QCoreApplication>

void core::announce(const QString& text, bool counts)
{
    if (counts)
        ++total_;
    if (mode_ != window_mode)
        return;
    ++step_;
    Q_UNUSED(text);
}

bool core::operate(operation_mode mode, bool offline)
{
    mode_ = mode;
    step_ = 0;
    total_ = 11;
    if (mode_ == batch_mode)
        log_line(core_constants::core_prefix, tr("Running in batch mode"), log_sources::core_tags);

    const quint64 nonce = random_number();
    announce(tr("Loading plugins"), false);
    announce(tr("Starting plugins"), false);

    announce(tr("Service client"), false);
    client_.setup(identity_, installation_.id, nonce, installation_.key, false);
    announce(tr("Lua runtime"), false);

    if (!installation_.usable()) {
        // Without the installation's identifier and key no service can be spoken to.
        log_line(core_constants::core_prefix,
                 tr("No installation data: %1; remote services will not be contacted.").arg(installation_.problem),
                 log_sources::core_tags);
        set_client_disabled(true);
    }
    if (offline) {
        set_client_disabled(true);
        log_line(core_constants::core_prefix,
                 tr("Disabling remote communications because offline mode was specified."), log_sources::core_tags);
    }
    if (installation_.usable() && installation_.has_server())
        client_.set_server(installation_.server, installation_.port);
    // Registration goes to the installation's server too; offline it goes nowhere.
    rpc::set_default_endpoint(!offline && installation_.usable() && installation_.has_server()
                                  ? rpc::endpoint_for(installation_.server, installation_.port)
                                  : QString());

    open_cache();

    // Offline means no outside communication at all, the tool's own update check included.
    if (!offline && installation_.usable()) {
        if (installation_.has_server())
            updater_->set_repository(installation_.server, installation_.port);
        updater_->set_public_key(installation_.public_key);
        updater_->start();
    }

    announce(tr("Menu"), false);
    if (!settings_->contains(core_constants::keys::firmware_pack_functionality))
        settings_->setValue(core_constants::keys::firmware_pack_functionality, sdk::type_name(sdk::legacy_type));
    apply_settings();

    commands_->load_plugins();
    commands_->start_plugins();

    announce(tr("Events"), false);
    announce(tr("Script autorun"), false);
    announce(tr("Done"), false);
    return true;
}

void core::open_cache()
{
    const QString path = cache_file_path(core_constants::cache_file, portable_);
    if (!firmware_pack::is_readable(path)) {
        announce(tr("Creating cache"), true);
        if (path.isEmpty() || !firmware_pack::create_cache(path, 3)) {
            log_line(core_constants::core_prefix, tr("Failed to create the cache file, no cache will be used."),
                     log_sources::core_tags);
            cache_usable_ = false;
            return;
        }
        log_line(core_constants::core_prefix, tr("Created the cache file."), log_sources::core_tags);
    }
    announce(tr("Loading cache"), true);
    if (!cache_.open(
            path, [this](const QByteArray& b) { return decrypt_hardware_name(b); },
            [this](const QByteArray& b) { return decrypt_version_name(b); })) {
        log_line(core_constants::core_prefix, tr("Failed to load the cache file: error code %1.").arg(cache_.error()),
                 log_sources::core_tags);
        cache_usable_ = false;
    }
}

// Every derived key lives in a holder that wipes it: these run at every block of every pack
// and of the cache.
QByteArray core::decrypt_hardware_name(const QByteArray& stored) const
{
    const key_material km(installation_.id);
    const secret_bytes key(derive_pack_key(km));
    const cipher_iv parts = split_cipher_iv(stored);
    return aes_decrypt(parts.ciphertext, key.bytes(), parts.iv).data;
}

QByteArray core::decrypt_version_name(const QByteArray& stored) const
{
    const key_material km(client_.install_id());
    const secret_bytes key(derive_key_b(km));
    return envelope_decrypt(stored, key.bytes());
}

QByteArray core::decrypt_payload(const QByteArray& stored, quint64 session) const
{
    const key_material km(client_.install_id());
    const secret_bytes key(derive_session_key(km, session));
    return envelope_decrypt(stored, key.bytes());
}

QByteArray core::encrypt_name(const QByteArray& name) const
{
    const key_material km(client_.install_id());
    const secret_bytes key(derive_key_b(km));
    return envelope_encrypt(name, key.bytes());
}

QByteArray core::encrypt_payload(const QByteArray& data, quint64 session) const
{
    const key_material km(client_.install_id());
    const secret_bytes key(derive_session_key(km, session));
    return envelope_encrypt(data, key.bytes());
}
