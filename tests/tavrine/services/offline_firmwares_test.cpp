/*
 * Tests the offline firmware list, first on its own and then through the client that answers from
 * it. Tests that load a list write images and the list into a temporary folder, then compare the
 * records, the signals and the session log with what was written. The client fixture also makes
 * that folder the working directory and gathers emitted signals in vectors for the tests to
 * inspect. Loads and requests that meet a FIFO or device run in a forked child, so a hang ends as
 * a failed exit code.
 */
#include "model/program/regular_file.h"
#include "services/client.h"
#include "services/offline_firmwares.h"
#include "support/file_bytes.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <vector>

namespace {

// Returns void because the ASSERT macros need it; a failed one leaves this helper, not the calling
// test. The file is closed on return, so the content is on disk before anything reads it.
void write_file(const QString& path, const QByteArray& content)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(content), content.size());
}

// Lowercase hex, the form in which records hold their MD5 and in which path_of() and
// request_file() are asked.
QString md5_of(const QByteArray& content)
{
    return QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex());
}

// A session log in the temporary folder, so tests can read what was logged.
struct log_file {
    explicit log_file(const QTemporaryDir& dir) : path(dir.filePath("blackbox.log"))
    {
        box = make_blackbox(path.toStdString());
        box->set_quiet(1);
        box->open();
    }
    // Reads the file again on each call, so a test can look for new messages after every step.
    QByteArray text() const { return test_support::read_file(path); }

    QString path;
    std::shared_ptr<blackbox> box;
};

// Runs the test's body with the temporary folder as the working directory, where the client
// looks for its list, and puts the old one back.
struct working_directory {
    // The old folder is saved in the initializer list, before the body changes it.
    explicit working_directory(const QString& path) : previous(QDir::currentPath()) { QDir::setCurrent(path); }
    ~working_directory() { QDir::setCurrent(previous); }
    QString previous;
};

}  // namespace

TEST(offline_firmwares, version_key_is_the_group_and_revision_of_a_well_formed_version)
{
    // The key keeps the eight characters of the group and just the first two digits of the
    // revision: 000529B2.10010 gives 000529B2.10. An empty key means the version was refused, here
    // for a one-digit revision, a seven-character group, a lowercase V or R, leading text or a
    // hyphen in the group.
    struct {
        QString version;
        QString key;
    } cases[] = {
        {"V5.00.R02.000529B2.10010.346624.0000000", "000529B2.10"},
        {"V4.02.R11.ABCDEFGH.10", "ABCDEFGH.10"},
        {"V4.02.R11.abc_efgh.99xyz", "abc_efgh.99"},
        {"V4.02.R11.ABCDEFGH.1", ""},
        {"V4.02.R11.ABCDEFG.10", ""},
        {"V4.2.R11.ABCDEFGH.10", ""},
        {"v4.02.R11.ABCDEFGH.10", ""},
        {"V4.02.r11.ABCDEFGH.10", ""},
        {" V4.02.R11.ABCDEFGH.10", ""},
        {"X V4.02.R11.ABCDEFGH.10", ""},
        {"V4.02.R11.ABCD-FGH.10", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(client::offline_firmwares::version_key(c.version), c.key) << c.version.toStdString();
}

TEST(offline_firmwares, loads_valid_lines_and_logs_each_line_it_skips)
{
    QTemporaryDir dir;
    log_file log(dir);
    loggable source("client");
    source.attach_blackbox(log.box);

    write_file(dir.filePath("a.bin"), "first image");
    write_file(dir.filePath("b.bin"), "second image");
    write_file(dir.filePath("c.bin"), "third image");
    const QString list = dir.filePath("offline_firmwares.list");
    // The four-argument arg() fills all places in one pass, so a percent sign in a temporary path
    // is not taken for a place marker. The first line has tokens beyond the fourth and still
    // loads.
    write_file(list,
               QStringLiteral("AAAAAAAA.10 %1 2 ulvar extra tokens\n"
                              "\n"
                              "BBBBBBBB.20  %2\t7\n"
                              "CCCCCCCC.30 %3/missing.bin 1 legacy\n"
                              "DDDDDDDD.40 %2 x cindral\n"
                              "AAAAAAAA.10 %4 3 legacy\n")
                   .arg(dir.filePath("a.bin"), dir.filePath("b.bin"), dir.path(), dir.filePath("c.bin"))
                   .toUtf8());

    client::offline_firmwares db;
    ASSERT_TRUE(db.load(list, source));
    // Of six lines, the empty one, the three-token one and the one with a missing file are
    // skipped. The first and last share a key and leave one record, DDDDDDDD.40 is the other.
    EXPECT_EQ(db.size(), 2);

    const client::offline_record* a = db.find("AAAAAAAA.10");
    ASSERT_NE(a, nullptr);  // the later line wins
    EXPECT_EQ(a->path, dir.filePath("c.bin"));
    EXPECT_EQ(a->md5, md5_of("third image"));
    EXPECT_EQ(a->type, 3);
    EXPECT_EQ(a->sdk_type, "legacy");

    const client::offline_record* d = db.find("DDDDDDDD.40");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->type, 0);  // "x" is no number
    EXPECT_EQ(d->sdk_type, "cindral");
    EXPECT_EQ(db.find("BBBBBBBB.20"), nullptr);
    EXPECT_EQ(db.find("CCCCCCCC.30"), nullptr);

    // Files are found by MD5 apart from the version keys, so replacing a record does not drop the
    // earlier file.
    EXPECT_EQ(db.path_of(md5_of("first image")), dir.filePath("a.bin"));  // its line was replaced, the file stays
    EXPECT_EQ(db.path_of(md5_of("second image")), dir.filePath("b.bin"));
    EXPECT_EQ(db.path_of("0123"), "");

    const QByteArray text = log.text();
    // An empty line is not passed over silently: it counts as a line with no tokens.
    EXPECT_TRUE(text.contains("Invalid token count for \"\": got 0, expected 4"));
    // The session log shows the line's tab escaped, as every control character of an outside text.
    EXPECT_TRUE(text.contains(QStringLiteral("Invalid token count for \"BBBBBBBB.20  %1\\t7\": got 3, expected 4")
                                  .arg(dir.filePath("b.bin"))
                                  .toUtf8()));
    // This line has its four tokens, so it gets past the count and fails only when its image is
    // opened.
    EXPECT_TRUE(text.contains(
        QStringLiteral("Unable to open firmware file \"%1/missing.bin\" for reading").arg(dir.path()).toUtf8()));
}

TEST(offline_firmwares, a_name_holding_a_nul_byte_is_skipped_instead_of_reading_the_file_named_before_it)
{
    // Found by fuzzing: "a.bin\0tail" was read as a.bin, a file the line does not name.
    QTemporaryDir dir;
    log_file log(dir);
    loggable source("client");
    source.attach_blackbox(log.box);
    write_file(dir.filePath("a.bin"), "first image");
    const QString list = dir.filePath("offline_firmwares.list");
    // The length 15 is given because the array would otherwise end at the leading NUL: one NUL,
    // four letters of tail, and ten more bytes through the newline.
    write_file(list,
               "EEEEEEEE.50 " + QFile::encodeName(dir.filePath("a.bin")) + QByteArray("\0tail 1 legacy\n", 15) +
                   "FFFFFFFF.60 " + QFile::encodeName(dir.filePath("a.bin")) + " 2 legacy\n");

    client::offline_firmwares db;
    ASSERT_TRUE(db.load(list, source));
    EXPECT_EQ(db.find("EEEEEEEE.50"), nullptr);
    // The same a.bin loads under its plain name, so the first line was skipped for its name and
    // not for the file.
    ASSERT_NE(db.find("FFFFFFFF.60"), nullptr);
    EXPECT_EQ(db.size(), 1);
    QFile file;
    // Checks the refusal at its source too, without the list parser in between.
    EXPECT_FALSE(open_regular_file(file, dir.filePath("a.bin") + QChar(0) + "tail", QIODevice::ReadOnly));
    EXPECT_TRUE(log.text().contains("Unable to open firmware file"));
}

TEST(offline_firmwares, missing_list_loads_nothing_and_says_why)
{
    QTemporaryDir dir;
    log_file log(dir);
    loggable source("client");
    source.attach_blackbox(log.box);

    client::offline_firmwares db;
    EXPECT_FALSE(db.load(dir.filePath("offline_firmwares.list"), source));
    EXPECT_EQ(db.size(), 0);
    EXPECT_TRUE(log.text().contains("not found: no offline functionality"));

    // A folder by that name exists but does not open as a file.
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder.list"));
    // Here the path exists, so the load gets past the not-found case and fails at opening, with a
    // different message.
    EXPECT_FALSE(db.load(dir.filePath("folder.list"), source));
    EXPECT_TRUE(log.text().contains("there will be no offline functionality available"));
}

class offline_client : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        write_file(dir.filePath("fw.bin"), image);
        write_file(dir.filePath("gone.bin"), "soon gone");
        write_file(dir.filePath("offline_firmwares.list"),
                   "000529B2.10 fw.bin 2 ulvar\n"
                   "11111111.11 gone.bin 1 legacy\n"
                   "broken line\n");
        // The list names its images by relative paths and setup() looks for the list itself in the
        // working directory, so this must come before setup().
        cwd = std::make_unique<working_directory>(dir.path());
        // Attached before setup(), or the messages about loading the list would be missing from
        // the log.
        service.attach_blackbox(log.box);
        QObject::connect(&service, &client::client::update_found, [this](QString serial, client::update_resp resp) {
            updates.push_back({serial, resp});
        });
        QObject::connect(&service, &client::client::file_received, [this](QString version, QByteArray data) {
            files.push_back({version, data});
        });
        QObject::connect(&service, &client::client::confirmed,
                         [this](QString serial) { confirmations.push_back(serial); });
        QObject::connect(&service, &client::client::failed,
                         [this](client::queued_data data, client::error_codes code, uint) {
                             failures.push_back({data, code});
                         });
        QObject::connect(&service, &client::client::canceled, [this](client::queued_data) { ++cancellations; });
        ASSERT_TRUE(service.setup("identity", QByteArray(8, '\1'), 5, QByteArray(32, '\2'), true));
    }

    // Goes back to the old folder before dir is destroyed and removes the temporary one.
    void TearDown() override { cwd.reset(); }

    static client::device_info of_version(const QString& version)
    {
        client::device_info info;
        info.kind = 1;
        info.version = version;
        return info;
    }

    // Declared before log, whose initializer builds its path from this folder.
    QTemporaryDir dir;
    log_file log{dir};
    std::unique_ptr<working_directory> cwd;
    // 70004 bytes, more than 64 KiB, so an MD5 taken over only a first block of that size would
    // not match md5_of(image).
    const QByteArray image = QByteArray(70000, '\x3c') + "tail";
    client::client service;
    std::vector<std::pair<QString, client::update_resp>> updates;
    std::vector<std::pair<QString, QByteArray>> files;
    std::vector<QString> confirmations;
    std::vector<std::pair<client::queued_data, int>> failures;
    int cancellations = 0;
};

TEST_F(offline_client, setup_loads_the_list_from_the_working_directory)
{
    // Two of the three lines in the fixture's list are valid; the third has two tokens.
    EXPECT_TRUE(log.text().contains("Successfully loaded 2 firmware records"));
    EXPECT_TRUE(log.text().contains("Invalid token count for \"broken line\": got 2, expected 4"));
}

TEST_F(offline_client, answers_update_queries_at_once_from_the_list)
{
    // One case for each answer: a key in the list, a well-formed version whose key is not in the
    // list, and a version without its leading V, which yields no key.
    struct {
        QString version;
        QString resp;
    } cases[] = {
        {"V5.00.R02.000529B2.10010.346624.0000000", "pending"},
        {"V5.00.R02.99999999.10010", "denied"},
        {"5.00.R02.000529B2.10", "no_binding"},
    };
    for (const auto& c : cases) {
        updates.clear();
        EXPECT_TRUE(service.request_update("SN-1", of_version(c.version)));
        // No event loop runs in this test, so the signal must be emitted inside request_update()
        // itself.
        ASSERT_EQ(updates.size(), 1u) << c.version.toStdString();  // before the call returned
        EXPECT_EQ(updates[0].first, "SN-1");
        EXPECT_EQ(updates[0].second.resp, c.resp) << c.version.toStdString();
        EXPECT_EQ(updates[0].second.updates.size(), c.resp == "pending" ? 1 : 0);
    }
    // The loop leaves the answer of its last case behind, so it is cleared before the first case
    // is asked again. A missing answer makes at() throw instead of reading past the end.
    updates.clear();
    service.request_update("SN-1", of_version(cases[0].version));
    const client::update_resp::firmware offer = updates.at(0).second.updates.at(0);
    EXPECT_EQ(offer.firmware, md5_of(image));
    EXPECT_EQ(offer.type, 2);
    EXPECT_EQ(offer.sdk_type, "ulvar");
}

TEST_F(offline_client, delivers_the_file_as_it_is_when_asked_for)
{
    const QString name = md5_of(image);
    const QByteArray changed = "rewritten after loading";
    // The name stays the MD5 of the old content. The request still finds the file, because the
    // lookup uses the MD5 taken at load, and delivers the bytes now on disk.
    write_file(dir.filePath("fw.bin"), changed);
    EXPECT_TRUE(service.request_file("SN-1", name));
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].first, name);
    EXPECT_EQ(files[0].second, changed);
    EXPECT_TRUE(failures.empty());
}

TEST_F(offline_client, unreadable_file_fails_instead_of_delivering_empty_data)
{
    ASSERT_TRUE(QFile::remove(dir.filePath("gone.bin")));
    // The first MD5 is in the list but its file is gone; the second is unknown, so its path is
    // empty and the log shows empty quotes.
    const QString cases[] = {md5_of("soon gone"), QStringLiteral("not-a-known-md5")};
    for (const QString& name : cases) {
        failures.clear();
        EXPECT_FALSE(service.request_file("SN-2", name));
        // The vector is not cleared between cases, so this covers the earlier requests too.
        EXPECT_TRUE(files.empty());
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_EQ(failures[0].first.kind, client::request_kind::file);
        EXPECT_EQ(failures[0].first.serial, "SN-2");
        EXPECT_EQ(failures[0].first.firmware, name);
        EXPECT_TRUE(failures[0].first.aborted);
        EXPECT_EQ(failures[0].second, client::malformed_response);
    }
    EXPECT_TRUE(log.text().contains("Unable to open firmware file \"gone.bin\" for reading data"));
    EXPECT_TRUE(log.text().contains("Unable to open firmware file \"\" for reading data"));

    // The file exists again but holds nothing, and an empty image counts as a failure as well.
    write_file(dir.filePath("gone.bin"), "");
    failures.clear();
    EXPECT_FALSE(service.request_file("SN-2", md5_of("soon gone")));
    EXPECT_EQ(failures.size(), 1u);
    EXPECT_TRUE(files.empty());
}

TEST_F(offline_client, confirms_at_once_and_ignores_the_disabled_switch)
{
    service.set_disabled(true);
    EXPECT_TRUE(service.request_confirm("SN-3"));
    ASSERT_EQ(confirmations.size(), 1u);
    EXPECT_EQ(confirmations[0], "SN-3");
    // V1 is malformed, which does not matter here: a refusal is still an answer, and the test only
    // counts that one arrived without a cancellation.
    EXPECT_TRUE(service.request_update("SN-3", of_version("V1")));
    EXPECT_EQ(updates.size(), 1u);
    EXPECT_EQ(cancellations, 0);
}

TEST(offline_client_setup, missing_list_is_logged_and_every_query_is_refused)
{
    QTemporaryDir dir;
    working_directory cwd(dir.path());
    log_file log(dir);
    client::client service;
    service.attach_blackbox(log.box);
    std::vector<QString> statuses;
    QObject::connect(&service, &client::client::update_found,
                     [&statuses](QString, client::update_resp resp) { statuses.push_back(resp.resp); });
    // Setup succeeds even without a list; the client then works with an empty database.
    EXPECT_TRUE(service.setup("identity", QByteArray(8, '\1'), 5, QByteArray(32, '\2'), true));
    EXPECT_TRUE(log.text().contains("File \"offline_firmwares.list\" not found: no offline functionality"));
    EXPECT_TRUE(log.text().contains("Failed to load the firmware database"));
    service.request_update("S", client::device_info{1, {}, "V5.00.R02.000529B2.10", {}, {}, {}, 0, false});
    service.request_update("S", client::device_info{1, {}, "other", {}, {}, {}, 0, false});
    // With no records a well-formed version is denied, while a malformed one still gets
    // no_binding, so the two stay distinct.
    EXPECT_EQ(statuses, (std::vector<QString>{"denied", "no_binding"}));
}

namespace {

// Runs body in a child process that the alarm ends if it hangs; body's result is the exit
// code. A hung read cannot be ended from another thread, and reading /dev/zero whole would
// exhaust memory, so the child is limited too.
int run_bounded(const std::function<int()>& body, unsigned seconds)
{
    // The child works on a copy of the memory. What body changes in captured objects is lost to
    // the parent; only the exit code and files on disk come back.
    const pid_t pid = ::fork();
    // The child leaves through _exit(), so it does not return into the test, run the remaining
    // tests or remove the parent's temporary folder.
    if (pid == 0) {
        ::alarm(seconds);
#ifndef __SANITIZE_ADDRESS__
        // The address sanitizer maps its shadow memory under this limit and cannot start.
        const rlimit memory{rlim_t(2) << 30, rlim_t(2) << 30};
        ::setrlimit(RLIMIT_DATA, &memory);
#endif
        ::_exit(body());
    }
    int status = 0;
    // A failed fork or wait gives -1, which no exit code can equal, so it cannot pass for success.
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid)
        return -1;
    // A child ended by a signal reports 128 plus its number, as shells do: SIGALRM is 14 on Linux,
    // giving 142.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

TEST(offline_firmwares, fifo_and_device_files_are_skipped_without_hanging)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    log_file log(dir);
    write_file(dir.filePath("good.bin"), "a real image");
    const QString fifo = dir.filePath("image.fifo");
    // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString list = dir.filePath("offline_firmwares.list");
    write_file(list,
               QStringLiteral("AAAAAAAA.10 %1 1 legacy\n"
                              "BBBBBBBB.10 /dev/zero 1 legacy\n"
                              "CCCCCCCC.10 %2 1 legacy\n")
                   .arg(fifo, dir.filePath("good.bin"))
                   .toUtf8());

    // The database exists only in the child, so the checks on it are made there and reported as
    // distinct exit codes.
    const int result = run_bounded(
        [&] {
            loggable source("client");
            source.attach_blackbox(log.box);
            client::offline_firmwares db;
            if (!db.load(list, source))
                return 3;
            if (db.size() != 1 || !db.find("CCCCCCCC.10"))
                return 4;
            return 0;
        },
        10);
    EXPECT_EQ(result, 0) << "142: the load hung (SIGALRM); 3/4: wrong result";
    // Read after the child has ended; its messages reach the parent through the log file.
    const QByteArray text = log.text();
    EXPECT_TRUE(text.contains(QStringLiteral("Unable to open firmware file \"%1\" for reading").arg(fifo).toUtf8()));
    EXPECT_TRUE(text.contains("Unable to open firmware file \"/dev/zero\" for reading"));

    // A list that is itself a FIFO is no list either.
    const QString fifo_list = dir.filePath("fifo.list");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo_list).constData(), 0600), 0);
    EXPECT_EQ(run_bounded(
                  [&] {
                      loggable source("client");
                      client::offline_firmwares db;
                      // Success of the load is the error here, so true becomes 3 and a refusal
                      // becomes 0.
                      return db.load(fifo_list, source) ? 3 : 0;
                  },
                  10),
              0);
}

TEST_F(offline_client, file_request_for_a_file_replaced_by_a_fifo_fails_without_hanging)
{
    const QString name = md5_of(image);
    // Swapped after setup() has loaded the list, so the MD5 is still known and the request goes on
    // to open the FIFO.
    ASSERT_TRUE(QFile::remove(dir.filePath("fw.bin")));
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.filePath("fw.bin")).constData(), 0600), 0);
    const int result = run_bounded(
        [&] {
            const bool delivered = service.request_file("SN-1", name);
            // Must be checked in the child: the signals fill its copies of the vectors, and those
            // in the parent stay empty.
            return !delivered && files.empty() && failures.size() == 1 ? 0 : 3;
        },
        10);
    EXPECT_EQ(result, 0) << "142: the request hung (SIGALRM)";
}
