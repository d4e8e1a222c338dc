/*
 * Loads real library files from a temporary folder and checks the record the plug-in loader keeps
 * for each of them. Files enter through load_folder or load_file, and the tests then read the
 * outcome back by path or by identifier. The text the loader emits is collected from its message
 * signal, so a test can check the reason for a refusal as well as the status. Each fixture test
 * gets its own folder and loader, while the last two tests need no files and use the loader alone.
 */
#include "plugin_folder.h"

#include "scripting/plugin_interface.h"
#include "scripting/plugin_loader.h"

#include <QFileInfo>
#include <gtest/gtest.h>

using plugins::loader;

namespace {

class plugin_loader_test : public ::testing::Test {
protected:
    plugin_loader_test()
    {
        // Connected before any file is loaded, so that messages of the first load are caught too.
        QObject::connect(&plugins, &loader::message, [this](const QString& text) { messages << text; });
    }

    // Looks for a part of a message in everything said since the test began. The list is not
    // cleared between loads, so an earlier message can also satisfy a later check.
    bool said(const QString& text) const
    {
        for (const QString& m : messages) {
            if (m.contains(text)) {
                return true;
            }
        }
        return false;
    }

    // Declared before the loader and so destroyed after it: the library files are still there
    // while the loader goes.
    plugin_folder folder;
    loader plugins;
    QStringList messages;
};

}  // namespace

TEST_F(plugin_loader_test, a_folder_loads_with_the_statuses_of_its_files)
{
    // Added in the reverse of path order, so the order checked below cannot come from the order of
    // creation.
    const QString valid = folder.add("valid_plugin");
    const QString old = folder.add("old_plugin");
    const QString other = folder.add("no_interface_plugin");
    folder.write("readme.txt", "not a plug-in\n");

    // The result counts only the libraries that loaded, one of three here; the two refused ones
    // still get records.
    EXPECT_EQ(plugins.load_folder(folder.path()), 1);

    const QList<loader::entry> all = plugins.list(false);
    ASSERT_EQ(all.size(), 3) << messages.join('\n').toStdString();  // the text file is never tried
    // In file-path order: libno_interface_plugin, libold_plugin, libvalid_plugin.
    EXPECT_EQ(all.at(0).file, other);
    EXPECT_EQ(all.at(0).status, loader::failed);
    EXPECT_EQ(all.at(1).file, old);
    EXPECT_EQ(all.at(1).status, loader::incompatible);
    EXPECT_TRUE(all.at(1).identifier.isEmpty());
    EXPECT_EQ(all.at(2).file, valid);
    EXPECT_EQ(all.at(2).status, loader::loaded);
    EXPECT_EQ(all.at(2).identifier, "test.valid");

    const QList<loader::entry> loaded = plugins.list(true);
    ASSERT_EQ(loaded.size(), 1);
    EXPECT_EQ(loaded.at(0).identifier, "test.valid");

    // Every failure names its file or cause and its status.
    EXPECT_TRUE(said("Plugin \"test.valid\" loaded"));
    // The text holds the tool's interface version as a literal 3, so a change of that version has
    // to be made here too.
    EXPECT_TRUE(said("Incompatible plugin version, system version 3, plugin version 2 (status 3, incompatible)"));
    EXPECT_TRUE(said(QString("Failed to interface the plugin %1 (status 2, failed)").arg(other)));
    EXPECT_FALSE(said("readme.txt"));
    EXPECT_NE(plugins.instance("test.valid"), nullptr);
    EXPECT_EQ(plugins.instance("test.valid")->version(), plugins::interface_version);
}

TEST_F(plugin_loader_test, files_that_are_no_plugins_end_as_found_with_the_reason)
{
    // The literal is split because E is a hex digit: written in one piece, the escape would run on
    // into "ELF".
    const QString junk = folder.write("libjunk.so",
                                      "\x7f"
                                      "ELF but not really");
    const QString text = folder.write("notes.txt", "text");

    // Nothing loads, yet the junk library leaves one record. The text file leaves none, since the
    // folder scan passes it over.
    EXPECT_EQ(plugins.load_folder(folder.path()), 0);
    EXPECT_EQ(plugins.list(false).size(), 1);
    EXPECT_TRUE(plugins.load_file(junk).isEmpty());
    EXPECT_TRUE(said(QString("Failed to load plugin: %1").arg(junk)));
    EXPECT_TRUE(said("(status 1, found)"));

    // Asked for directly, a file without the library suffix is refused without being loaded.
    EXPECT_TRUE(plugins.load_file(text).isEmpty());
    EXPECT_TRUE(said("not a shared library (status 1, found)"));
    // A failed file's record has no identifier, so its status reads 0.
    EXPECT_EQ(plugins.status(junk), loader::unloaded);
    // One more record than after the scan: the direct request recorded the text file, and the
    // second try of the junk file reused its record.
    EXPECT_EQ(plugins.list(false).size(), 2);
}

TEST_F(plugin_loader_test, a_duplicate_identifier_is_refused_and_the_first_keeps_its_record)
{
    const QString first = plugins.load_file(folder.add("valid_plugin"));
    const QString dup_path = folder.add("duplicate_plugin");
    EXPECT_EQ(first, "test.valid");
    // An empty result means refusal; a successful load returns the identifier.
    EXPECT_TRUE(plugins.load_file(dup_path).isEmpty());
    EXPECT_TRUE(said("Duplicate plugin identificator: test.valid (status 4, duplicate)"));

    const QList<loader::entry> all = plugins.list(false);
    ASSERT_EQ(all.size(), 2);
    // The list is ordered by path, so the duplicate comes first although it was loaded second.
    EXPECT_EQ(all.at(0).file, dup_path);
    EXPECT_EQ(all.at(0).status, loader::duplicate);
    EXPECT_TRUE(all.at(0).identifier.isEmpty());
    EXPECT_EQ(plugins.status("test.valid"), loader::loaded);
    EXPECT_EQ(plugins.resolve(folder.path() + "/libvalid_plugin.so"), "test.valid");
}

TEST_F(plugin_loader_test, loading_a_working_plugin_again_keeps_its_record)
{
    const QString path = folder.add("valid_plugin");
    ASSERT_EQ(plugins.load_file(path), "test.valid");
    // Moves the record on from loaded, so that a record replaced by the second load would show up
    // as loaded instead of ready.
    plugins.mark_ready("test.valid");
    plugins::plugin_interface* instance = plugins.instance("test.valid");

    EXPECT_TRUE(plugins.load_file(path).isEmpty());
    EXPECT_TRUE(said("Duplicate plugin identificator: test.valid"));
    EXPECT_EQ(plugins.status("test.valid"), loader::ready);
    EXPECT_EQ(plugins.status(path), loader::ready);
    EXPECT_EQ(plugins.resolve(path), "test.valid");
    EXPECT_EQ(plugins.instance(path), instance);
    ASSERT_EQ(plugins.list(true).size(), 1);
}

TEST_F(plugin_loader_test, names_resolve_by_file_or_identifier_and_unload_forgets_the_record)
{
    const QString path = folder.add("valid_plugin");
    const QString old = folder.add("old_plugin");
    plugins.load_folder(folder.path());

    EXPECT_EQ(plugins.resolve(path), "test.valid");
    EXPECT_EQ(plugins.resolve("test.valid"), "test.valid");
    EXPECT_EQ(plugins.resolve("test.other"), "");
    EXPECT_EQ(plugins.resolve(old), "");
    // The old plug-in has a record but no identifier, so asking by its path gives unloaded and not
    // incompatible.
    EXPECT_EQ(plugins.status(old), loader::unloaded);
    EXPECT_EQ(plugins.instance(old), nullptr);

    // An unknown name is ignored and makes no record: the count below stays at two.
    plugins.mark_ready("nobody");
    EXPECT_FALSE(plugins.unload("nobody"));
    EXPECT_EQ(plugins.list(false).size(), 2);

    plugins.mark_ready("test.valid");
    EXPECT_EQ(plugins.status(path), loader::ready);
    EXPECT_TRUE(plugins.unload(path));
    EXPECT_EQ(plugins.status("test.valid"), loader::unloaded);
    EXPECT_EQ(plugins.instance("test.valid"), nullptr);
    // Only the incompatible library's record is left.
    EXPECT_EQ(plugins.list(false).size(), 1);

    // The library stays in memory; loading the file again gives a new record of the same name.
    EXPECT_EQ(plugins.load_file(path), "test.valid");
    EXPECT_EQ(plugins.status("test.valid"), loader::loaded);
}

TEST(plugin_loader, status_texts)
{
    // The codes 7 and -1 lie just outside the two ends of the range and give an empty text.
    const std::pair<int, QString> cases[] = {
        {0, "unloaded"},     {1, "found"}, {2, "failed"}, {3, "incompatible"}, {4, "duplicate"}, {5, "loaded"},
        {6, "ready \u2713"}, {7, ""},      {-1, ""},
    };
    for (const auto& [code, text] : cases) {
        EXPECT_EQ(loader::status_text(code), text) << code;
    }
}

TEST(plugin_loader, builtin_records_are_ready_unlisted_and_cannot_be_unloaded)
{
    loader plugins;
    plugins.register_builtin("builtin.one", nullptr);
    EXPECT_EQ(plugins.status("builtin.one"), loader::ready);
    // Even the full list, which shows failed files, leaves built-in records out.
    EXPECT_TRUE(plugins.list(false).isEmpty());
    EXPECT_FALSE(plugins.unload("builtin.one"));
}
