// Reader and writer of version-3 pack and cache files: a run of typed blocks (hardware,
// firmware made of numbered fields, script). The firmware cache is always such a file.
#pragma once

#include "model/packs/block_v3.h"
#include "model/packs/pack.h"

#include <QMap>
#include <QPair>

#include <functional>
#include <memory>

class QIODevice;

namespace firmware_pack {

// Tells the size of the firmware a stored payload holds from the payload's last tail_size bytes
// (all of a shorter one) and its stored size, under the block's session value; -1 when they do
// not open.
struct payload_sizer {
    int tail_size = 0;
    std::function<qint64(const QByteArray& tail, qint64 stored_size, quint64 session)> measure;
};

class pack_v3 : public pack {
public:
    // Error codes of open beyond the header's 1 to 6.
    enum open_error {
        cannot_reopen = 7,
        cannot_seek_blocks = 8,
        block_unreadable = 9,
        unknown_block_kind = 10,
        hardware_name_undecryptable = 11,
        version_name_undecryptable = 12,
        version_field_missing = 13,
        // The header names another version: its blocks are not read as version 3 blocks.
        other_version = 14,
        // Only in the tool's own cache (open_cache): a block whose fields end elsewhere than the
        // block states, a version name of another length than its block records, a firmware of
        // another size than its block records, and a block that is not a firmware as
        // add_firmware writes one.
        block_end_mismatch = 15,
        version_length_mismatch = 16,
        payload_size_mismatch = 17,
        not_cached_firmware = 18,
        // Only in the tool's own cache: past the blocks the header counts lies more than an
        // interrupted writer leaves (the start of one block, cut inside it, or one whole firmware
        // block of this installation's): two whole blocks, say, that a damaged count leaves out.
        blocks_past_count = 19,
        // Another program kept the file locked all the while an open waited to read it again:
        // what the first reading found may be an addition in progress, so it is not named.
        cache_locked = 20,
    };
    enum add_error { cannot_open = 1 };

    // What an open that failed found: a file that ends inside a block before the end the block
    // states (the blocks before it are whole), one that ends inside its header (it holds nothing),
    // one whose blocks are whole but whose names none opens (another installation made it under
    // its key), one that another program kept locked (locked: it may be in the middle of an
    // addition, and nothing is said of its blocks), or any other damage (a block whose fields
    // reach past its stated end while the file goes on is damaged, not cut).
    enum class open_problem { none, cut_short, header_cut, foreign, locked, damaged };
    // How the last add_firmware ended.
    enum class add_outcome { added, already_held, lock_busy, given_up, failed };
    // Why a firmware could not be read from the file.
    enum class read_problem { none, missing, unreadable, cut_short, undecryptable };
    struct firmware_read {
        QByteArray image;
        read_problem problem = read_problem::none;
        // The system's words, for a file that cannot be opened.
        QString cause;
    };

    using script = QPair<QString, quint8>;

    // Fills the tables from the file. A block cut short or claiming more bytes than the file
    // holds fails with code 9, a hardware name shorter than 48 bytes with code 11. Tables from
    // an earlier open are dropped first; after a failure they hold the blocks before the first
    // failing one, and the blocks after it are still read to tell the problem. A file that fails
    // is read again under the shared lock, so that another writer's addition in progress is never
    // taken for damage or a cut: that wait is never shorter than default_lock_wait_ms, however
    // short the additions' own wait is set (a writer holds the lock for moments), and a lock
    // still held when it is over fails with cache_locked. The version-name decryptor is kept for
    // add_firmware, on whatever thread that runs.
    bool open(const QString& path, const name_cipher& hardware_name_decryptor,
              const name_cipher& version_name_decryptor) override;
    // Opens the tool's own cache, which holds nothing but firmware blocks as add_firmware writes
    // them: beyond open's reading, each block must hold just a session of 8 plain bytes, a version
    // name and a firmware, its fields must end where the block states, its name must be as long
    // as the block records and (when payload_size is given) its firmware of the size the block
    // records; otherwise it is damaged (codes 15 to 18). A damaged length so is named instead of
    // misread: a file read past such a field was taken for one cut short and cut back, or gave a
    // firmware of a wrong size. Only a file that ends before a block's stated end, inside what the
    // block's fields claim, counts as cut short. Past the counted blocks it may hold no more than
    // an interrupted writer leaves there (code 19 otherwise: a count lowered by damage): the start
    // of one such block, cut inside it, which is left out; or one whole such block whose name
    // opens to its recorded length and whose firmware is of its recorded size, and nothing after
    // it, which an addition of an older build that wrote its block before it counted it leaves
    // when stopped in between: that firmware is whole, so it is taken as the next block (but
    // past the 255 a header counts), and the next addition counts it in the header. The cut-back
    // and additions that follow read the file so too. A file that fails is read again under the
    // shared lock, as by open. The sizer, like the decryptor, is kept for add_firmware.
    bool open_cache(const QString& path, const name_cipher& version_name_decryptor,
                    const payload_sizer& payload_size = {});
    open_problem problem() const { return problem_; }
    // The problem in words ("it ends inside its block 2 of 3"), translated; empty after an open
    // that succeeded.
    QString problem_text() const;
    // After an open that found the file cut short: under the writers' lock, cuts the file back to
    // the whole blocks before the one it ends in (nothing when another writer mended it
    // meanwhile). False with the cause when it could not, or when the file read again under the
    // lock is damaged rather than cut.
    bool keep_whole_blocks(QString& failure);
    // Counts the block in the header, then writes it. A file that already holds 255 blocks is
    // refused, and so is one with more past its counted blocks than an interrupted writer leaves
    // (as open_cache reads it: the start of a block there is cut off, a whole firmware there is
    // kept and counted with the new one); a firmware whose version name another writer added
    // since the open is not added again (already_held, true). add_failure() tells why an add
    // failed.
    bool add_firmware(const QString& version, const QByteArray& payload, const name_cipher& name_encryptor,
                      const payload_cipher& payload_encryptor, quint64 session) override;
    add_outcome last_add() const { return last_add_; }
    bool contains(const QString& version) const override;
    // A Session field shorter than 8 bytes yields an empty result.
    QByteArray extract(const QString& version, const payload_cipher& payload_decryptor) const override;
    // As extract, with why it gave no image.
    firmware_read read_firmware(const QString& version, const payload_cipher& payload_decryptor) const;
    QString sdk_type(const QString& version) const override;
    QString version_at(quint8 index) const override;

    // Throws not_found for an unknown version and std::bad_cast when its block is no firmware block.
    std::shared_ptr<firmware_block> version_block(const QString& version) const;
    bool write_count(QIODevice& device) const;
    bool write_time(QIODevice& device) const;
    QSet<script> scripts() const { return scripts_; }
    // Why the last add_firmware failed, in words naming the file; empty after one succeeded.
    const QString& add_failure() const { return add_failure_; }

private:
    // read_blocks, and once more under the shared lock when that fails.
    bool read_settled(const QString& path, const name_cipher& hardware_name_decryptor,
                      const name_cipher& version_name_decryptor, const payload_sizer* own);
    // own: the sizer of open_cache, null for open.
    bool read_blocks(const QString& path, const name_cipher& hardware_name_decryptor,
                     const name_cipher& version_name_decryptor, const payload_sizer* own);
    // The version name of a whole firmware block found past the counted blocks, when its name
    // opens to the length the block records and (with a sizer) its firmware is of the size the
    // block records; empty otherwise, with unopened true when the name does not open at all (as
    // under another installation's key) rather than being damaged.
    QString uncounted_version(QIODevice& file, const firmware_block& block, bool& unopened) const;

    QMap<int, std::shared_ptr<block_v3>> blocks_;
    QMap<QString, int> versions_;
    QList<QPair<int, QString>> version_list_;
    QSet<script> scripts_;
    // The file that the blocks' payloads left on disk live in.
    QString source_;
    QString add_failure_;
    add_outcome last_add_ = add_outcome::added;
    name_cipher version_name_decryptor_;
    payload_sizer payload_sizer_;
    // Opened with open_cache: its blocks are read as the tool's own cache's.
    bool own_cache_ = false;
    open_problem problem_ = open_problem::none;
    // The number (from 1) of the block the problem was found in; the system's words for a file
    // that could not be read.
    int problem_block_ = 0;
    QString problem_cause_;
};

}  // namespace firmware_pack
