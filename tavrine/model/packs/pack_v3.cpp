#include "model/packs/pack_v3.h"

#include "model/packs/pack_io.h"

#include <QCoreApplication>
#include <QFile>
#include <QTextCodec>

#include <cerrno>
#include <cstring>
#include <functional>
#include <typeinfo>

namespace firmware_pack {

namespace {

constexpr int utf8_mib = 106;

// The fields of a firmware block as add_firmware writes it, or of its start up to a cut inside
// it: a field count of 3 (when count_read) and, of the fields read, a session of 8 plain bytes, an
// encrypted version name and an encrypted firmware, none twice and nothing else.
bool fields_as_cached(const firmware_block& block, bool count_read)
{
    if (count_read && block.field_count() != 3)
        return false;
    QSet<quint16> ids;
    for (const field& f : block.fields()) {
        ids.insert(f.id);
        const bool as_written = f.id == field::session_id
            ? f.units == 0 && f.length == 8 && f.data.size() == 8
            : (f.id == field::version_id || f.id == field::payload_id) && f.units > 0;
        if (!as_written)
            return false;
    }
    return ids.size() == block.fields().size();
}

// A firmware block as add_firmware writes it, whole.
bool is_cached_firmware(const firmware_block& block)
{
    return fields_as_cached(block, true) && block.fields().size() == 3;
}

// Reads the block at the file's position with its body (large payloads stay on disk); the open
// error code when it cannot, 0 when it was read. For a block that cannot be read, ends_inside
// tells whether the file ends before the end the block states (a file cut short there), or goes on
// past it (fields that claim more than the block holds: damage, which a cut would not mend). In
// the tool's own cache (own) a block must moreover be a firmware as add_firmware writes it, whose
// fields end where it states; and a cut leaves what was written whole up to the cut, so a block
// whose fields claim more than it states, or that the cut shows is no such firmware, is damaged
// also where the file ends inside it.
int read_block(QIODevice& file, std::shared_ptr<block_v3>& out, bool& ends_inside, bool own)
{
    const qint64 start = file.pos();
    const qint64 size = file.size();
    ends_inside = true;
    block_v3 header;
    if (!header.read_header(file))
        return pack_v3::block_unreadable;
    // The length counts the fields, not the header nor the field-count byte.
    const qint64 stated_end = start + 5 + 1 + qint64(header.length());
    if (own && header.kind() != block_v3::firmware_kind) {
        ends_inside = false;
        return header.kind() <= block_v3::script_kind ? pack_v3::not_cached_firmware : pack_v3::unknown_block_kind;
    }
    switch (header.kind()) {
    case block_v3::hardware_kind: {
        // A body of fixed size: only the file's end can cut it.
        auto hardware = std::make_shared<ate_block>(header.length());
        if (!hardware->read(file, true))
            return hardware->name().size() < ate_block::name_size ? pack_v3::hardware_name_undecryptable
                                                                  : pack_v3::block_unreadable;
        out = hardware;
        return 0;
    }
    case block_v3::firmware_kind: {
        auto firmware = std::make_shared<firmware_block>(header.length());
        if (!firmware->read(file, true)) {
            ends_inside = size < stated_end &&
                (!own || (firmware->needed_end() <= stated_end && fields_as_cached(*firmware, size > start + 5)));
            return pack_v3::block_unreadable;
        }
        if (own) {
            ends_inside = false;
            if (file.pos() != stated_end)
                return pack_v3::block_end_mismatch;
            if (!is_cached_firmware(*firmware))
                return pack_v3::not_cached_firmware;
        }
        out = firmware;
        return 0;
    }
    case block_v3::script_kind: {
        auto text = std::make_shared<script_block>(header.length());
        if (!text->read(file, true) && text->cut_short()) {
            ends_inside = size < stated_end;
            return pack_v3::block_unreadable;
        }
        out = text;
        return 0;
    }
    default:
        ends_inside = false;
        return pack_v3::unknown_block_kind;
    }
}

// Whether a firmware block's recorded size is what its stored payload holds, as the sizer tells
// from the payload's last bytes. A payload whose last bytes do not open (or cannot be read) is
// left to the reading of the firmware, which fails on it; only a size that differs is false.
bool recorded_size_holds(QIODevice& file, const firmware_block& block, const payload_sizer& sizer)
{
    const field& payload = block.field(field::payload_id);
    const qint64 stored = payload.stored_size();
    const qint64 tail = qMin<qint64>(stored, sizer.tail_size);
    QByteArray bytes;
    if (payload.on_disk()) {
        const qint64 back = file.pos();
        const bool read = file.seek(payload.data_offset + stored - tail) && io::read_exact(file, tail, bytes);
        if (!file.seek(back) || !read)
            return true;
    } else {
        bytes = payload.data.right(int(tail));
    }
    const quint64 session = qFromLittleEndian<quint64>(block.field(field::session_id).data.constData());
    const qint64 size = sizer.measure(bytes, stored, session);
    return size < 0 || size == qint64(payload.length);
}

// What lies past the blocks a cache's header counts.
enum class past_count {
    nothing,
    // The start of one firmware block as add_firmware writes it, cut before the end the block
    // states: a writer stopped while it wrote the block, or a cut-back stopped between counting
    // the blocks it keeps and cutting the rest.
    begun_block,
    // One whole such block and nothing after it: an addition of an older build, which wrote its
    // block before it counted it, stopped between the two. (Whether its name and firmware are
    // this installation's is for the caller to tell.)
    whole_block,
    // Anything else, which no interrupted writer leaves: two whole blocks, say, that a count
    // lowered by damage leaves out, and that cutting off would lose.
    more,
};

// What lies from end, the end of the counted blocks, to the file's end; whole gets the block of
// a whole_block.
past_count what_follows(QIODevice& file, qint64 end, std::shared_ptr<firmware_block>& whole)
{
    if (file.size() <= end)
        return past_count::nothing;
    // A block header cut short reads as a cut: only a firmware block's may be.
    char kind = 0;
    if (!file.seek(end) || !file.getChar(&kind) || quint8(kind) != block_v3::firmware_kind || !file.seek(end))
        return past_count::more;
    std::shared_ptr<block_v3> read;
    bool ends_inside = false;
    const int code = read_block(file, read, ends_inside, true);
    if (code == pack_v3::block_unreadable && ends_inside)
        return past_count::begun_block;
    if (code != 0 || file.pos() != file.size())
        return past_count::more;
    whole = std::static_pointer_cast<firmware_block>(read);
    return past_count::whole_block;
}

// End of the first count blocks, where the next block belongs, each read block handed to visit
// (when given); -1 when the file does not hold them.
qint64 end_of_blocks(QIODevice& file, int count, bool own, const std::function<void(const block_v3&)>& visit = {})
{
    if (!file.seek(header_size))
        return -1;
    for (int i = 0; i < count; ++i) {
        std::shared_ptr<block_v3> read;
        bool ends_inside = false;
        if (read_block(file, read, ends_inside, own) != 0)
            return -1;
        if (visit)
            visit(*read);
    }
    return file.pos();
}

QString translated(const char* text)
{
    return QCoreApplication::translate("firmware_pack", text);
}

// Why the block numbered block (from 1) of count does not read, in words, for a code of
// read_block's other than a cut.
QString block_problem_text(int code, int block, int count)
{
    const char* text = nullptr;
    switch (code) {
    case pack_v3::blocks_past_count:
        return translated(QT_TRANSLATE_NOOP("firmware_pack",
                                            "more follows the blocks its header counts (%1) than an interrupted "
                                            "addition leaves"))
            .arg(count);
    case pack_v3::unknown_block_kind:
        text = QT_TRANSLATE_NOOP("firmware_pack", "its block %1 of %2 is of an unknown kind");
        break;
    case pack_v3::block_end_mismatch:
        text = QT_TRANSLATE_NOOP("firmware_pack",
                                 "its block %1 of %2 is damaged: its fields do not end where the block states its end");
        break;
    case pack_v3::version_length_mismatch:
        text = QT_TRANSLATE_NOOP("firmware_pack",
                                 "its block %1 of %2 is damaged: its version name is not as long as the block records");
        break;
    case pack_v3::payload_size_mismatch:
        text = QT_TRANSLATE_NOOP("firmware_pack",
                                 "its block %1 of %2 is damaged: its firmware is not of the size the block records");
        break;
    case pack_v3::not_cached_firmware:
        text = QT_TRANSLATE_NOOP("firmware_pack",
                                 "its block %1 of %2 is damaged: it is no firmware as the cache stores one (a session, "
                                 "a version name and the firmware)");
        break;
    case pack_v3::version_field_missing:
        text = QT_TRANSLATE_NOOP("firmware_pack", "its block %1 of %2 has no version name");
        break;
    case pack_v3::hardware_name_undecryptable:
    case pack_v3::version_name_undecryptable:
        text = QT_TRANSLATE_NOOP("firmware_pack",
                                 "the name in its block %1 of %2 does not open, while those of other blocks do");
        break;
    default:
        text = QT_TRANSLATE_NOOP("firmware_pack",
                                 "its block %1 of %2 is damaged: its fields reach past the end the block states");
        break;
    }
    return translated(text).arg(block).arg(count);
}

// Why lock_for_adding failed on the file: the file's error, the system's, or a header too short.
QString lock_failure(const QFile& file)
{
    if (file.error() != QFileDevice::NoError)
        return file.errorString();
    if (errno != 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    return translated(QT_TRANSLATE_NOOP("firmware_pack", "its header is cut short"));
}

// The envelope's only check is its padding, which a wrong key passes about once in 256 tries
// with garbage behind it. The Version field records the name's length in UTF-16 units: a name
// that is no valid UTF-8 of exactly that length, or whose terminating zero is followed by
// anything but zeros, is what a key of another installation made of it, and empty here. A valid
// name of another length (other_length, when given, tells) is no such garbage but a length field
// that was damaged.
QString decrypted_name(const QByteArray& plain, quint32 recorded_length, bool* other_length = nullptr)
{
    if (other_length)
        *other_length = false;
    const int zero = plain.indexOf('\0');
    const QByteArray bytes = zero < 0 ? plain : plain.left(zero);
    for (int i = bytes.size(); i < plain.size(); ++i)
        if (plain.at(i) != '\0')
            return {};
    QTextCodec::ConverterState state;
    const QString name = QTextCodec::codecForMib(utf8_mib)->toUnicode(bytes.constData(), bytes.size(), &state);
    if (state.invalidChars != 0 || state.remainingChars != 0)
        return {};
    if (quint32(name.size()) != recorded_length) {
        if (other_length)
            *other_length = !name.isEmpty();
        return {};
    }
    return name;
}

}  // namespace

bool pack_v3::open(const QString& path, const name_cipher& hardware_name_decryptor,
                   const name_cipher& version_name_decryptor)
{
    return read_settled(path, hardware_name_decryptor, version_name_decryptor, nullptr);
}

bool pack_v3::open_cache(const QString& path, const name_cipher& version_name_decryptor,
                         const payload_sizer& payload_size)
{
    // A cache holds no hardware blocks: read_blocks refuses them before any name is read.
    return read_settled(path, name_cipher(), version_name_decryptor, &payload_size);
}

bool pack_v3::read_settled(const QString& path, const name_cipher& hardware_name_decryptor,
                           const name_cipher& version_name_decryptor, const payload_sizer* own)
{
    if (read_blocks(path, hardware_name_decryptor, version_name_decryptor, own))
        return true;
    // Another object or program may be adding to the file: read in the middle of that, it ends
    // inside the block the addition counted and writes, or (its count read just before) holds more
    // past its count than an interrupted addition leaves. Under the shared lock, which no writer
    // holds, it is as the last writer left it: what fails then is the file's own.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    if (lock_for_reading(file))
        return read_blocks(path, hardware_name_decryptor, version_name_decryptor, own);
    // What the first reading found may be the addition in progress: it is not named.
    if (errno == EWOULDBLOCK) {
        problem_ = open_problem::locked;
        problem_block_ = 0;
        problem_cause_.clear();
        return fail(cache_locked);
    }
    return false;
}

bool pack_v3::read_blocks(const QString& path, const name_cipher& hardware_name_decryptor,
                          const name_cipher& version_name_decryptor, const payload_sizer* own)
{
    own_cache_ = own != nullptr;
    blocks_.clear();
    hardware_.clear();
    versions_.clear();
    version_list_.clear();
    scripts_.clear();
    path_.clear();
    source_ = path;
    version_name_decryptor_ = version_name_decryptor;
    payload_sizer_ = own ? *own : payload_sizer();
    problem_ = open_problem::damaged;
    problem_block_ = 0;
    problem_cause_.clear();
    if (!read_header(path)) {
        QFile unreadable(path);
        if (!unreadable.open(QIODevice::ReadOnly))
            problem_cause_ = unreadable.errorString();
        else if (is_cut_header(unreadable.read(header_size), 3))
            problem_ = open_problem::header_cut;
        return false;
    }
    if (version_ != 3)
        return fail(other_version);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        problem_cause_ = file.errorString();
        return fail(cannot_reopen);
    }
    if (!file.seek(header_size)) {
        problem_cause_ = file.errorString();
        return fail(cannot_seek_blocks);
    }

    // Every block is read, also after one that fails, to tell a file cut short or made under
    // another installation's key from one damaged otherwise; only the blocks before the first
    // failing one reach the tables.
    int first_failure = 0;
    int names_read = 0;
    int names_unread = 0;
    bool other_damage = false;
    const auto failed_at = [&](int code, int block) {
        if (first_failure == 0) {
            first_failure = code;
            problem_block_ = block + 1;
        }
    };
    bool cut = false;
    for (int i = 0; i < block_count_; ++i) {
        std::shared_ptr<block_v3> read;
        bool ends_inside = false;
        if (const int code = read_block(file, read, ends_inside, own_cache_)) {
            failed_at(code, i);
            cut = ends_inside;
            other_damage = other_damage || !cut;
            break;
        }
        const bool keep = first_failure == 0;
        switch (read->kind()) {
        case block_v3::hardware_kind: {
            const QByteArray plain = std::static_pointer_cast<ate_block>(read)->decrypt_name(hardware_name_decryptor);
            if (plain.isEmpty()) {
                ++names_unread;
                failed_at(hardware_name_undecryptable, i);
                break;
            }
            ++names_read;
            if (keep)
                hardware_.insert(io::text_of(plain), std::static_pointer_cast<ate_block>(read)->index());
            break;
        }
        case block_v3::firmware_kind: {
            const auto firmware = std::static_pointer_cast<firmware_block>(read);
            if (!firmware->has_field(field::version_id)) {
                other_damage = true;
                failed_at(version_field_missing, i);
                break;
            }
            const field& stored = firmware->field(field::version_id);
            bool other_length = false;
            const QString name = decrypted_name(version_name_decryptor(stored.data), stored.length, &other_length);
            if (own && other_length) {
                other_damage = true;
                failed_at(version_length_mismatch, i);
                break;
            }
            if (name.isEmpty()) {
                ++names_unread;
                failed_at(version_name_undecryptable, i);
                break;
            }
            ++names_read;
            if (own && own->measure && !recorded_size_holds(file, *firmware, *own)) {
                other_damage = true;
                failed_at(payload_size_mismatch, i);
                break;
            }
            if (keep) {
                versions_.insert(name, i);
                version_list_.append({i, name});
            }
            break;
        }
        default: {
            const auto text = std::static_pointer_cast<script_block>(read);
            if (keep)
                scripts_.insert({io::text_of(text->field().data), text->field_count()});
            break;
        }
        }
        if (first_failure == 0)
            blocks_.insert(i, read);
    }
    if (own && first_failure == 0) {
        std::shared_ptr<firmware_block> uncounted;
        const past_count past = what_follows(file, file.pos(), uncounted);
        bool unopened = false;
        const QString name =
            past == past_count::whole_block ? uncounted_version(file, *uncounted, unopened) : QString();
        if (past == past_count::more || (past == past_count::whole_block && name.isEmpty())) {
            // A name that does not open, where none of the counted ones did either, is another
            // installation's like theirs.
            names_unread += unopened ? 1 : 0;
            other_damage = other_damage || !unopened;
            failed_at(blocks_past_count, block_count_);
        } else if (!name.isEmpty() && block_count_ < max_blocks) {
            // The firmware of an addition stopped before it counted its block is whole: it is the
            // next block, which the next addition counts.
            blocks_.insert(block_count_, uncounted);
            versions_.insert(name, block_count_);
            version_list_.append({block_count_, name});
        }
    }
    if (first_failure == 0) {
        problem_ = open_problem::none;
        problem_block_ = 0;
        set_path(path);
        return true;
    }
    // A key cannot open some names and not others: names that do not open beside names that do
    // are damage. One that opens none of them is another installation's.
    if (names_unread > 0 && names_read == 0 && !other_damage)
        problem_ = open_problem::foreign;
    else if (cut && names_unread == 0 && !other_damage)
        problem_ = open_problem::cut_short;
    return fail(first_failure);
}

QString pack_v3::problem_text() const
{
    const int blocks = block_count_;
    switch (problem_) {
    case open_problem::none:
        return {};
    case open_problem::foreign:
        return translated(QT_TRANSLATE_NOOP("firmware_pack", "it was made by another installation"));
    case open_problem::cut_short:
        return translated(QT_TRANSLATE_NOOP("firmware_pack", "it ends inside its block %1 of %2"))
            .arg(problem_block_)
            .arg(blocks);
    case open_problem::header_cut:
        return translated(QT_TRANSLATE_NOOP("firmware_pack", "it ends inside its header and holds nothing"));
    case open_problem::locked:
        return translated(QT_TRANSLATE_NOOP("firmware_pack", "another program keeps it locked"));
    case open_problem::damaged:
        break;
    }
    switch (error()) {
    case 1:
        return problem_cause_.isEmpty()
            ? translated(QT_TRANSLATE_NOOP("firmware_pack", "its header is cut short"))
            : translated(QT_TRANSLATE_NOOP("firmware_pack", "it cannot be read: %1")).arg(problem_cause_);
    case 2:
        return translated(
            QT_TRANSLATE_NOOP("firmware_pack", "it is no firmware cache (it does not begin with \"FFCF\")"));
    case 3:
    case 4:
    case 5:
    case 6:
        return translated(QT_TRANSLATE_NOOP("firmware_pack", "its header is cut short"));
    case other_version:
        return translated(QT_TRANSLATE_NOOP("firmware_pack", "it is a file of version %1, not of version 3"))
            .arg(version());
    case cannot_reopen:
    case cannot_seek_blocks:
        return translated(QT_TRANSLATE_NOOP("firmware_pack", "it cannot be read: %1")).arg(problem_cause_);
    default:
        return block_problem_text(error(), problem_block_, blocks);
    }
}

QString pack_v3::uncounted_version(QIODevice& file, const firmware_block& block, bool& unopened) const
{
    unopened = false;
    if (!version_name_decryptor_ || !block.has_field(field::version_id))
        return {};
    const field& stored = block.field(field::version_id);
    bool other_length = false;
    const QString name = decrypted_name(version_name_decryptor_(stored.data), stored.length, &other_length);
    unopened = name.isEmpty() && !other_length;
    if (name.isEmpty() || (payload_sizer_.measure && !recorded_size_holds(file, block, payload_sizer_)))
        return {};
    return name;
}

bool pack_v3::keep_whole_blocks(QString& failure)
{
    QFile file(source_);
    QByteArray count_and_time;
    if (!file.open(QIODevice::ReadWrite) || !lock_for_adding(file, count_and_time)) {
        failure = lock_failure(file);
        return false;
    }
    // Read again under the lock: another writer may have mended or added to it since the open.
    const int count = quint8(count_and_time.at(0));
    int whole = 0;
    qint64 end = header_size;
    if (!file.seek(header_size)) {
        failure = file.errorString();
        return false;
    }
    for (; whole < count; ++whole) {
        std::shared_ptr<block_v3> read;
        bool ends_inside = false;
        const int code = read_block(file, read, ends_inside, own_cache_);
        // Only a file that ends inside the block it fails at is cut back; one that goes on past
        // it is damaged and stays as it is.
        if (code != 0 && !ends_inside) {
            failure = block_problem_text(code, whole + 1, count);
            return false;
        }
        if (code != 0)
            break;
        end = file.pos();
    }
    if (whole == count)
        return true;
    // The count first: a file cut back no further still reads, its last bytes counted in no block.
    if (!file.seek(6) || !io::write_number(file, quint8(whole)) || !sync(file) || !file.resize(end) || !sync(file)) {
        failure = file.errorString();
        return false;
    }
    return true;
}

bool pack_v3::add_firmware(const QString& version, const QByteArray& payload, const name_cipher& name_encryptor,
                           const payload_cipher& payload_encryptor, quint64 session)
{
    last_add_ = add_outcome::failed;
    const auto refuse = [this](const QString& cause) {
        add_failure_ = cause;
        return false;
    };
    // Qt's text for a failed write or flush, the system's for a failed fsync or lock.
    const auto file_cause = [](const QFile& file) {
        return file.error() != QFileDevice::NoError ? file.errorString() : QString::fromLocal8Bit(std::strerror(errno));
    };
    if (version.isEmpty())
        return refuse(translated(QT_TRANSLATE_NOOP("firmware_pack", "the firmware has no version name")));
    QFile file(path_);
    if (path_.isEmpty() || !file.open(QIODevice::ReadWrite)) {
        add_failure_ = path_.isEmpty()
            ? translated(QT_TRANSLATE_NOOP("firmware_pack", "no cache file is open"))
            : translated(QT_TRANSLATE_NOOP("firmware_pack", "cannot open %1: %2")).arg(path_, file.errorString());
        return fail(cannot_open);
    }

    const QByteArray stored_name = name_encryptor(version.toUtf8());
    const QByteArray stored_payload = payload_encryptor(payload, session);
    // A result that is empty or not whole units would be stored with a wrong size and make the
    // cache unreadable from that block on.
    if (stored_name.isEmpty() || stored_name.size() % 16 != 0 || stored_payload.isEmpty() ||
        stored_payload.size() % 16 != 0)
        return refuse(translated(QT_TRANSLATE_NOOP("firmware_pack", "the firmware could not be encrypted")));

    auto added = std::make_shared<firmware_block>();
    added->set_field_count(3);
    field session_field{field::session_id, 0, 8, QByteArray(8, '\0')};
    qToLittleEndian<quint64>(session, session_field.data.data());
    added->add_field(session_field);
    added->add_field({field::version_id, quint32(stored_name.size() / 16), quint32(version.size()), stored_name});
    added->add_field({field::payload_id, quint32(stored_payload.size() / 16), quint32(payload.size()), stored_payload});

    // From here on no other writer adds: the count and the end of the blocks are the file's own,
    // including blocks that another object or process added since this one opened the file.
    QByteArray old_count_and_time;
    if (!lock_for_adding(file, old_count_and_time)) {
        if (errno == ECANCELED) {
            last_add_ = add_outcome::given_up;
            return refuse(translated(QT_TRANSLATE_NOOP("firmware_pack", "the wait for %1 was given up")).arg(path_));
        }
        if (errno == EWOULDBLOCK) {
            last_add_ = add_outcome::lock_busy;
            return refuse(translated(QT_TRANSLATE_NOOP("firmware_pack",
                                                       "another program has kept %1 locked longer than additions "
                                                       "may wait for it (%2 s)"))
                              .arg(path_, QString::number(lock_wait_ms() / 1000.0)));
        }
        return refuse(translated(QT_TRANSLATE_NOOP("firmware_pack", "cannot lock or read %1: %2"))
                          .arg(path_, lock_failure(file)));
    }
    const int count = quint8(old_count_and_time.at(0));
    // Another program that shares the cache may have added the same firmware since the open.
    bool held = false;
    const qint64 chain_end = end_of_blocks(file, count, own_cache_, [&](const block_v3& block) {
        if (held || !version_name_decryptor_ || block.kind() != block_v3::firmware_kind)
            return;
        const auto& firmware = static_cast<const firmware_block&>(block);
        if (!firmware.has_field(field::version_id))
            return;
        const field& stored = firmware.field(field::version_id);
        held = decrypted_name(version_name_decryptor_(stored.data), stored.length) == version;
    });
    if (chain_end < header_size)
        return refuse(
            translated(QT_TRANSLATE_NOOP("firmware_pack", "the blocks of %1 cannot be read to their end")).arg(path_));
    if (held) {
        last_add_ = add_outcome::already_held;
        add_failure_.clear();
        return true;
    }
    // Past the last counted block there may be what an interrupted writer left. The start of a
    // block is cut off: the reader walks the blocks one after another, so the new block follows
    // the last one directly. A whole firmware of this installation's (an addition of an older
    // build stopped before it counted its block) is kept and counted with the new block. More
    // than that is damage (a count lowered by it), and cutting it off would lose the firmwares
    // that the count leaves out.
    std::shared_ptr<firmware_block> uncounted;
    const past_count past = what_follows(file, chain_end, uncounted);
    bool unopened = false;
    const QString uncounted_name =
        past == past_count::whole_block ? uncounted_version(file, *uncounted, unopened) : QString();
    if (past == past_count::more || (past == past_count::whole_block && uncounted_name.isEmpty()))
        return refuse(translated(QT_TRANSLATE_NOOP("firmware_pack",
                                                   "more follows the blocks that the header of %1 counts (%2) than an "
                                                   "interrupted addition leaves: the file is left as it is"))
                          .arg(path_, QString::number(count)));
    if (uncounted_name == version) {
        last_add_ = add_outcome::already_held;
        add_failure_.clear();
        return true;
    }
    const int counted = past == past_count::whole_block ? count + 1 : count;
    if (counted >= max_blocks)
        return refuse(translated(QT_TRANSLATE_NOOP("firmware_pack", "%1 holds the most firmwares a cache can (%2)"))
                          .arg(path_, QString::number(max_blocks)));
    // Where the new block goes: after the uncounted firmware, or in place of a block begun.
    const qint64 end = past == past_count::whole_block ? file.size() : chain_end;
    if (past == past_count::begun_block && !file.resize(end))
        return refuse(translated(QT_TRANSLATE_NOOP("firmware_pack", "cannot cut %1 back to its last block: %2"))
                          .arg(path_, file_cause(file)));
    // The block is counted before it is written: an addition stopped at any point leaves a header
    // that counts a block the file ends inside (cut back at the next start), never a whole block
    // that the header does not count.
    const quint32 time = quint32(now_seconds());
    if (!file.seek(6) || !io::write_number(file, quint8(counted + 1)) || !io::write_number(file, time) || !sync(file)) {
        const QString cause = file_cause(file);
        roll_back(file, old_count_and_time, end);
        return refuse(translated(QT_TRANSLATE_NOOP("firmware_pack", "cannot write to %1: %2")).arg(path_, cause));
    }
    if (!file.seek(end) || !added->write(file) || !sync(file)) {
        const QString cause = file_cause(file);
        // The block's bytes go before the old count comes back, so that a stop in between leaves
        // a count of a block the file does not hold, which reads as cut, and never more past the
        // count than there was.
        file.resize(end);
        roll_back(file, old_count_and_time, end);
        return refuse(translated(QT_TRANSLATE_NOOP("firmware_pack", "cannot write to %1: %2")).arg(path_, cause));
    }

    added->leave_payloads_on_disk(end);
    blocks_.insert(counted, added);
    versions_.insert(version, counted);
    block_count_ = quint8(counted + 1);
    time_ = time;
    error_ = 0;
    add_failure_.clear();
    last_add_ = add_outcome::added;
    return true;
}

bool pack_v3::contains(const QString& version) const
{
    return versions_.contains(version);
}

QByteArray pack_v3::extract(const QString& version, const payload_cipher& payload_decryptor) const
{
    return read_firmware(version, payload_decryptor).image;
}

pack_v3::firmware_read pack_v3::read_firmware(const QString& version, const payload_cipher& payload_decryptor) const
{
    firmware_read out;
    std::shared_ptr<firmware_block> firmware;
    try {
        firmware = version_block(version);
    } catch (const not_found&) {
        out.problem = read_problem::missing;
        return out;
    } catch (const std::bad_cast&) {
        out.problem = read_problem::missing;
        return out;
    }
    if (!firmware->has_field(field::session_id) || !firmware->has_field(field::payload_id) ||
        firmware->field(field::session_id).data.size() < 8) {
        out.problem = read_problem::undecryptable;
        return out;
    }
    const quint64 session = qFromLittleEndian<quint64>(firmware->field(field::session_id).data.constData());
    const field& stored = firmware->field(field::payload_id);
    QByteArray data = stored.data;
    if (stored.on_disk()) {
        QFile file(source_);
        if (!file.open(QIODevice::ReadOnly)) {
            out.problem = read_problem::unreadable;
            out.cause = file.errorString();
            return out;
        }
        // The payload is where the open found it, whole: fewer bytes there now mean that the
        // file was cut since.
        data = stored.load(file);
        if (data.isEmpty()) {
            out.problem = read_problem::cut_short;
            return out;
        }
    }
    // As with names: the Payload field records the image's size, and a decryption under
    // another installation's key that passed the padding check by chance has another one.
    QByteArray image = payload_decryptor(data, session);
    if (quint32(image.size()) != stored.length) {
        out.problem = read_problem::undecryptable;
        return out;
    }
    out.image = image;
    return out;
}

QString pack_v3::sdk_type(const QString& version) const
{
    try {
        const auto firmware = version_block(version);
        return io::text_of(firmware->field(field::sdk_type_id).data);
    } catch (const not_found&) {
        return {};
    } catch (const std::bad_cast&) {
        return {};
    }
}

QString pack_v3::version_at(quint8 index) const
{
    return index < version_list_.size() ? version_list_.at(index).second : QString();
}

std::shared_ptr<firmware_block> pack_v3::version_block(const QString& version) const
{
    const auto number = versions_.find(version);
    if (number == versions_.cend())
        throw not_found();
    const auto found = blocks_.find(number.value());
    if (found == blocks_.cend())
        throw not_found();
    if (found.value()->kind() != block_v3::firmware_kind)
        throw std::bad_cast();
    auto firmware = std::dynamic_pointer_cast<firmware_block>(found.value());
    if (!firmware)
        throw std::bad_cast();
    return firmware;
}

bool pack_v3::write_count(QIODevice& device) const
{
    const qint64 back = device.pos();
    return device.seek(6) && io::write_number(device, quint8(blocks_.size())) && device.seek(back);
}

bool pack_v3::write_time(QIODevice& device) const
{
    const qint64 back = device.pos();
    return device.seek(7) && io::write_number(device, quint32(now_seconds())) && device.seek(back);
}

}  // namespace firmware_pack
