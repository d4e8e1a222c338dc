/*
 * Checks how named log sources reach a shared session log: records go through a temporary file,
 * are read back and compared after the time field. The fixture opens the box quietly, and each
 * test then attaches, inherits or withholds it. Logging through an object depends on that object's
 * own box, while the free logging calls depend on one process-wide slot, which has to be emptied
 * again after use.
 */
#include "model/log/loggable.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "tavrine/model/log/stdout_capture.h"

namespace {

QList<QByteArray> records_in(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Splitting an empty file still gives one empty element, so there is a first line to remove.
    // The newline after the last record leaves an empty element too, dropped below.
    QList<QByteArray> lines = file.readAll().split('\n');
    lines.removeFirst();  // session start
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// What follows the time field of a record.
QByteArray after_time(const QByteArray& line)
{
    // "11.12.26, 00:00:56, " is 8 + 2 + 8 + 2 = 20 bytes.
    return line.mid(20);
}

class loggable_test : public ::testing::Test {
protected:
    // Members are built in this order: path needs dir, and box needs path.
    QTemporaryDir dir;
    QString path = dir.filePath("blackbox.log");
    std::shared_ptr<blackbox> box = make_blackbox(path.toStdString());

    void SetUp() override
    {
        box->set_quiet(1);
        ASSERT_TRUE(box->open());
    }
};

TEST_F(loggable_test, log_writes_under_the_source_name_through_the_attached_blackbox)
{
    loggable source("dvr networking");
    source.attach_blackbox(box);
    source.log(log_level::error, "Login failed: %s (%d)", "timeout", -2);
    const QList<QByteArray> lines = records_in(path);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(after_time(lines[0]), "dvr networking, error, Login failed: timeout (-2)");
}

TEST_F(loggable_test, log_without_blackbox_has_no_effect)
{
    loggable source("client");
    // Quiet is lifted so that stdout, too, has to stay empty because no box is reached.
    box->set_quiet(0);
    const QByteArray out = capture_stdout([&] {
        source.log(log_level::error, "dropped %d", 1);
        blackbox_log("first", "second", log_level::error, "dropped %d", 2);
    });
    EXPECT_TRUE(out.isEmpty());
    EXPECT_TRUE(records_in(path).isEmpty());
}

TEST_F(loggable_test, inherit_shares_the_blackbox_which_outlives_its_first_owner)
{
    loggable scanner("scanner");
    {
        loggable core("core");
        core.attach_blackbox(box);
        scanner.inherit_blackbox(core);
        core.log(log_level::plain, "from core");
    }
    // With core gone and the fixture's pointer released, only scanner's share is left to keep the
    // box alive.
    box.reset();
    scanner.log(log_level::plain, "from scanner");

    const QList<QByteArray> lines = records_in(path);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(after_time(lines[0]), "core, plain, from core");
    EXPECT_EQ(after_time(lines[1]), "scanner, plain, from scanner");
}

TEST_F(loggable_test, inheriting_from_a_source_without_blackbox_leaves_none)
{
    loggable empty("empty");
    loggable source("client");
    source.attach_blackbox(box);
    // Inheriting replaces the box already attached, even with none.
    source.inherit_blackbox(empty);
    source.log(log_level::plain, "dropped");
    EXPECT_TRUE(records_in(path).isEmpty());
}

}  // namespace

namespace {

// Counts argument evaluations, which shows whether a log macro touched its arguments at all.
int evaluations = 0;

const char* counted(const char* text)
{
    ++evaluations;
    return text;
}

void free_function_that_logs()
{
    TAVRINE_LOG(log_level::warning, "free %s", counted("text"));
}

class logging_object : public loggable {
public:
    logging_object() : loggable("object name") { }
    void work() const { TAVRINE_LOG(log_level::information, "member %s", counted("text")); }
};

TEST_F(loggable_test, one_log_macro_evaluates_its_arguments_only_for_an_attached_receiver)
{
    // The counter is global, so a repeated run in one process would start from the old count.
    evaluations = 0;
    logging_object object;
    object.work();
    free_function_that_logs();
    EXPECT_EQ(evaluations, 0);
    EXPECT_TRUE(records_in(path).isEmpty());

    // A member writes to its object's log under the object's name; a free function to the
    // process-wide slot under its own signature.
    object.attach_blackbox(box);
    set_process_blackbox(box);
    object.work();
    free_function_that_logs();
    blackbox_log("first", "second", log_level::error, "through %s", "the slot");
    // The slot would otherwise hold the box beyond this test and take in records of later ones.
    set_process_blackbox(nullptr);
    // One from each macro; the direct call passes a plain literal.
    EXPECT_EQ(evaluations, 2);
    const QList<QByteArray> lines = records_in(path);
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(after_time(lines[0]), "object name, information, member text");
    // The signature is expected in GCC's spelling of an unnamed namespace, with "-" in the place
    // of the second name.
    EXPECT_EQ(after_time(lines[1]), "void {anonymous}::free_function_that_logs()/-, warning, free text");
    EXPECT_EQ(after_time(lines[2]), "first/second, error, through the slot");
}

}  // namespace
