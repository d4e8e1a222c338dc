// Firmware pack and cache files: the common header, the version probe, and the abstract pack
// every reader implements (pack_loader picks the reader). Names and payloads pass through
// cipher callbacks of the caller, so no key lives here. One thread at a time per object; a copy
// shares the blocks, which adding only reads, so a copy may add on another thread while the
// original is read. No file stays open. Several objects or processes may add to one cache: each
// add holds the file's exclusive advisory lock and starts from what the file holds then; a
// reader that finds the file in the middle of an addition reads it again under the shared lock.
#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QList>
#include <QMap>
#include <QString>

#include <atomic>
#include <functional>
#include <optional>
#include <utility>

class QFile;

namespace firmware_pack {

// Decrypts a stored name to its plain bytes, or encrypts the UTF-8 bytes of a version name.
// An empty result means failure; an encryptor returns a multiple of 16 bytes.
using name_cipher = std::function<QByteArray(const QByteArray&)>;
// Decrypts a stored payload or encrypts a firmware image under the block's session value.
using payload_cipher = std::function<QByteArray(const QByteArray&, quint64 session)>;

struct hardware_entry {
    QString name;
    int index = 0;
};

constexpr int header_size = 11;
constexpr quint8 kind_cache = 1;
constexpr quint8 kind_pack = 2;
// The block count is one byte in the header.
constexpr int max_blocks = 255;

class pack {
public:
    // Fills the tables from the file; tables from an earlier open are dropped first. error()
    // tells why it failed (0 = opened).
    virtual bool open(const QString& path, const name_cipher& hardware_name_decryptor,
                      const name_cipher& version_name_decryptor) = 0;
    // Appends the block and counts it in the header (version 3 counts it first); any failure puts
    // the file back as it was.
    // Blocks that others added since the open are kept; they show in the tables after the next open.
    virtual bool add_firmware(const QString& version, const QByteArray& payload, const name_cipher& name_encryptor,
                              const payload_cipher& payload_encryptor, quint64 session) = 0;
    virtual bool contains(const QString& version) const = 0;
    virtual QByteArray extract(const QString& version, const payload_cipher& payload_decryptor) const = 0;
    virtual QString sdk_type(const QString& version) const = 0;
    virtual QList<hardware_entry> hardware_list() const;
    virtual QString version_at(quint8 index) const = 0;
    virtual std::pair<QString, bool> diagnose() const;
    virtual ~pack();

    // Reads the 11 header bytes into the members; checks the magic only. A file that cannot be
    // opened fails with code 1, so a failed read never leaves code 0 behind.
    bool read_header(const QString& path);

    int error() const { return error_; }
    quint8 version() const { return version_; }
    QString path() const { return path_; }
    QByteArray magic() const { return magic_; }
    int kind() const { return kind_; }
    quint8 block_count() const { return block_count_; }
    quint32 time() const { return time_; }

    // How long an addition waits for another writer's lock on the file before it fails: another
    // writer's addition holds it for seconds at most, and a writer stopped while it holds the lock
    // must not hold this addition, and a batch run that waits for it, for ever. Any thread.
    static constexpr int default_lock_wait_ms = 60000;
    static int lock_wait_ms();
    // The wait from now on (the setting "cache_lock_wait"; tests shorten it). Any thread.
    static void set_lock_wait_ms(int ms);
    // From now on this object's writes (and the re-reads of its opens) wait for the lock until
    // the deadline instead (several additions may share one), and give up at once when give_up
    // turns true; give_up, when not null, outlives the writes.
    void set_lock_wait(QDeadlineTimer deadline, const std::atomic<bool>* give_up);

protected:
    pack() = default;
    pack(const pack&) = default;
    pack& operator=(const pack&) = default;

    bool fail(int code);
    void set_path(const QString& path);

    // Waits for the exclusive advisory lock that every writer of the file takes (released when
    // the file is closed), then reads the block count and time as the file holds them now. A lock
    // still held by another writer when the wait is over (lock_wait_ms(), or set_lock_wait's
    // deadline) fails with errno EWOULDBLOCK, one given up with ECANCELED, a file too short to
    // hold the count and time with errno 0 and no error of the file's.
    bool lock_for_adding(QFile& file, QByteArray& count_and_time) const;
    // Waits for the shared lock, which no writer holds: while it is held, the file is as the last
    // addition left it, never in the middle of one. It waits until set_lock_wait's deadline, or
    // else for lock_wait_ms() but never less than default_lock_wait_ms: the additions' own wait
    // may be 0, and a reader that gave up at once would take an addition in progress for a cut or
    // damage. Fails as lock_for_adding does.
    bool lock_for_reading(QFile& file) const;
    // Pushes written bytes to the disk, so a header never counts a block that is not there.
    static bool sync(QFile& file);
    // Puts the five header bytes at offset 6 back and cuts the file to its former size.
    static void roll_back(QFile& file, const QByteArray& old_count_and_time, qint64 old_size);

    QString path_;
    int error_ = 0;
    QByteArray magic_;
    quint8 version_ = 0;
    int kind_ = 0;
    quint8 block_count_ = 0;
    quint32 time_ = 0;
    QMap<QString, quint8> hardware_;

private:
    QDeadlineTimer lock_deadline() const;

    std::optional<QDeadlineTimer> lock_deadline_;
    const std::atomic<bool>* give_up_ = nullptr;
};

// Version byte of a file with the "FFCF" magic; 0 when unreadable, short or not a pack.
quint8 probe_version(const QString& path);
bool is_readable(const QString& path);
// Writes the header of an empty cache (kind 1) into a new or empty file, or one that ends inside
// such a header (it holds nothing); version 0 does nothing. A file that holds anything else
// (another process's new cache, say) is refused and left alone. failure, when given, gets why it
// failed in words.
bool create_cache(const QString& path, quint8 version, QString* failure = nullptr);
// bytes, a file's start, end inside the header of a pack or cache of this version: the file holds
// nothing.
bool is_cut_header(const QByteArray& bytes, quint8 version);
qint64 now_seconds();
QString kind_name(int kind);

}  // namespace firmware_pack
