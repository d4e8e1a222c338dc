// The start-up sequence and the cipher callbacks of the firmware cache and packs.
#include "core/core.h"

#include "core/command_executor.h"

#include "core/core_constants.h"
#include "core/front_end.h"
#include "core/menus.h"
#include "core/window_commands.h"
#include "model/log/log_sources.h"
#include "device/sdk/prototype.h"
#include "model/crypto/aes_envelope.h"
#include "model/crypto/key_derivation.h"
#include "model/crypto/random_values.h"
#include "model/packs/pack.h"
#include "model/program/private_file.h"
#include "model/program/program_folders.h"
#include "scripting/actions_db.h"
#include "services/rpc.h"

#include <QCoreApplication>
#include <QFile>

// Brings the tool up in a fixed order and supplies the ciphers for the names and payloads of
// firmware files. operate sets up the service client, decides whether it may communicate, opens
// the cache, builds the windows if there are any, starts the updater, applies the settings, then
// runs plugins and autorun. Batch mode takes the same path with front_ null, which is why window
// steps test it. The cache calls back into the decrypt methods while it opens, so the client must
// have its identifier by then.
void core::announce(const QString& text, bool counts)
{
    if (counts)
        ++total_;
    if (front_ == nullptr)
        return;
    ++step_;
    front_->show_progress(text, step_, total_);
}

// False means one thing, that the user turned down the usage warning. Missing installation data or
// an unusable cache is logged and the start goes on.
bool core::operate(operation_mode mode, bool offline, front_end* windows)
{
    mode_ = mode;
    front_ = mode == window_mode ? windows : nullptr;
    step_ = 0;
    // Eleven is the number of announce calls passing false when there are windows. The cache steps
    // pass true and raise the total themselves: loading an existing cache makes it 12, creating
    // one first makes it 13.
    total_ = 11;
    if (mode_ == batch_mode)
        log_line(core_constants::core_prefix, tr("Running in batch mode"), log_sources::core_tags);

    const quint64 nonce = random_number();
    announce(tr("Loading plugins"), false);
    announce(tr("Starting plugins"), false);

    announce(tr("Service client"), false);
    // Has to precede open_cache, because the version name cipher derives its key from the client's
    // install_id.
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
        log_line(core_constants::core_prefix, tr("Disabling remote communications because offline mode was specified."),
                 log_sources::core_tags);
        if (front_)
            front_->show_message(front_end::box::information, tr("Offline mode"),
                                 tr("The application is started in offline mode. Communication with remote "
                                    "services will not be established."));
    }
    // The address is set even in offline mode, where the client has already been disabled above.
    if (installation_.usable() && installation_.has_server())
        client_.set_server(installation_.server, installation_.port);
    // Registration goes to the installation's server too; offline it goes nowhere.
    rpc::set_default_endpoint(!offline && installation_.usable() && installation_.has_server()
                                  ? rpc::endpoint_for(installation_.server, installation_.port)
                                  : QString());

    open_cache();

    if (front_) {
        announce(tr("Interface"), false);
        model_ = std::make_unique<main_model>();
        // The filter and the selection signal are connected before create_windows, so the windows
        // start with a model that is already wired up.
        filter_.setSourceModel(model_.get());
        connect(model_.get(), &main_model::selection_changed, window_commands_.get(),
                &window_commands::on_window_model_selection_changed);
        front_->create_windows();
        announce(tr("Actions"), false);
        quick_actions_->load(*settings_);
        quick_actions_->refresh_models();
        announce(tr("Actions toolbar"), false);
        front_->rebuild_script_toolbar();
        front_->show_main_window();
    }

    // Offline means no outside communication at all, the tool's own update check included.
    if (!offline && installation_.usable()) {
        if (installation_.has_server())
            updater_->set_repository(installation_.server, installation_.port);
        updater_->set_public_key(installation_.public_key);
        updater_->start();
    }

    announce(tr("Menu"), false);
    if (front_)
        front_->set_log_filters(menus_->options().log_filter);
    // The default is stored before apply_settings, and a value the user already has is left alone.
    if (!settings_->contains(core_constants::keys::firmware_pack_functionality))
        settings_->setValue(core_constants::keys::firmware_pack_functionality, sdk::type_name(sdk::legacy_type));
    apply_settings();

    // Plugins, and the autorun scripts after them, start only now, when the client, cache, windows
    // and settings are in place.
    commands_->load_plugins();
    commands_->start_plugins();

    announce(tr("Events"), false);
    announce(tr("Script autorun"), false);
    commands_->run_autorun();
    announce(tr("Done"), false);
    if (!front_)
        return true;
    front_->finish_splash();
    // Accepting alone is not remembered: the question returns at each windowed start until the
    // user also chooses not to see it again.
    if (settings_->value(core_constants::keys::usage_warning_accepted, false).toBool())
        return true;
    const front_end::usage_answer warning = front_->ask_usage_warning();
    if (!warning.accepted)
        return false;
    if (warning.dont_show_again)
        settings_->setValue(core_constants::keys::usage_warning_accepted, true);
    return true;
}

// Opens the cache, creating it when it cannot be read. Each failure leaves cache_usable_ false,
// and on_client_file_received then skips caching but still flashes.
void core::open_cache()
{
    const QString path = cache_file_path(core_constants::cache_file, portable_);
    if (!firmware_pack::is_readable(path)) {
        announce(tr("Creating cache"), true);
        // An empty path means there is no place for a cache, so creation is not even tried.
        if (path.isEmpty() || !firmware_pack::create_cache(path, 3)) {
            log_line(core_constants::core_prefix, tr("Failed to create the cache file, no cache will be used."),
                     log_sources::core_tags);
            cache_usable_ = false;
            return;
        }
        log_line(core_constants::core_prefix, tr("Created the cache file."), log_sources::core_tags);
    } else {
        // A cache that an older build left readable to others becomes its owner's alone.
        narrow_private_file(path);
    }
    announce(tr("Loading cache"), true);
    // Kept as a callable because it runs a second time when the user has the file replaced.
    const auto open = [this, &path] {
        return cache_.open(
            path, [this](const QByteArray& b) { return decrypt_hardware_name(b); },
            [this](const QByteArray& b) { return decrypt_version_name(b); });
    };
    if (open())
        return;
    log_line(core_constants::core_prefix, tr("Failed to load the cache file: error code %1.").arg(cache_.error()),
             log_sources::core_tags);
    // Cleared before the question, so batch mode, a refusal and a failed replacement all leave the
    // cache off; only a successful second open turns it on again.
    cache_usable_ = false;
    // Only a user may decide to drop a cache that does not load.
    if (!front_ ||
        front_->ask(tr("Cache file error"), tr("Unable to load the cache file. Create a new one?"), QString(), false) !=
            front_end::answer::yes)
        return;
    // The old file must be gone first: if it cannot be removed, create_cache is not called.
    if (!QFile::remove(path) || !firmware_pack::create_cache(path, 3)) {
        front_->show_message(front_end::box::warning, tr("Cache file error"), tr("Unable to create the cache file"));
        return;
    }
    cache_usable_ = open();
}

// Every derived key lives in a holder that wipes it: these run at every block of every pack
// and of the cache.
QByteArray core::decrypt_hardware_name(const QByteArray& stored) const
{
    const key_material km(installation_.id);
    const secret_bytes key(derive_pack_key(km));
    // The stored bytes carry their own IV, which is split off before decryption. The other ciphers
    // here leave such handling to the envelope functions.
    const cipher_iv parts = split_cipher_iv(stored);
    return aes_decrypt(parts.ciphertext, key.bytes(), parts.iv).data;
}

// Reverses encrypt_name. Both derive the key with derive_key_b from the same identifier, so a
// change to one alone would make stored names unreadable.
QByteArray core::decrypt_version_name(const QByteArray& stored) const
{
    const key_material km(client_.install_id());
    const secret_bytes key(derive_key_b(km));
    return envelope_decrypt(stored, key.bytes());
}

// The key depends on the session number as well as the identifier, so a payload opens only with
// the number it was encrypted under.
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

// Mirrors decrypt_payload, so the key derivation and the envelope format must change in both
// together.
QByteArray core::encrypt_payload(const QByteArray& data, quint64 session) const
{
    const key_material km(client_.install_id());
    const secret_bytes key(derive_session_key(km, session));
    return envelope_encrypt(data, key.bytes());
}
