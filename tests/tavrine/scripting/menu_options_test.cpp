/*
 * Checks that menu options survive a round trip through a settings file and that values equal to
 * the defaults take up no key there. The fixture gives every test its own temporary directory. Its
 * helpers each open a separate settings_store on the same path, so what a test reads back comes
 * from the stored keys and not from the options object it saved.
 */
#include "scripting/menu_options.h"

#include "model/program/settings_store.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using dynmenu::menu_options;

namespace {

class menu_options_test : public ::testing::Test {
protected:
    QStringList stored_keys()
    {
        // Keys come back relative to the group, so a nested one reads "reboot_after/language".
        settings_store settings(path);
        settings.beginGroup("Extended/menu_options");
        return settings.allKeys();
    }

    QVariant stored(const QString& key)
    {
        settings_store settings(path);
        return settings.value("Extended/menu_options/" + key);
    }

    menu_options save_and_load(const menu_options& options)
    {
        {
            // The inner scope destroys the writing store before a second one opens the same path
            // to load.
            settings_store settings(path);
            dynmenu::save_options(settings, options);
        }
        settings_store settings(path);
        return dynmenu::load_options(settings);
    }

    // Must stay declared before path, which is built from it during member initialisation.
    QTemporaryDir dir;
    QString path = dir.filePath("tq.config");
};

}  // namespace

TEST_F(menu_options_test, a_fresh_file_gives_the_defaults_and_the_defaults_store_nothing)
{
    settings_store settings(path);
    const menu_options options = dynmenu::load_options(settings);
    EXPECT_FALSE(options.reset_only_network);
    EXPECT_FALSE(options.reboot_after.transfer_policy);
    EXPECT_TRUE(options.reboot_after.language);
    EXPECT_TRUE(options.reboot_after.config);
    EXPECT_FALSE(options.wait_after_reboot);
    EXPECT_EQ(options.subnet_mask, QHostAddress("255.255.255.0"));
    EXPECT_TRUE(options.check_mask);
    EXPECT_TRUE(options.register_devices);
    EXPECT_TRUE(options.register_macs);
    EXPECT_EQ(options.log_filter, (QStringList{"core", "tasks"}));
    EXPECT_TRUE(options.autorun_tasks);

    EXPECT_EQ(save_and_load(options), options);
    EXPECT_TRUE(stored_keys().isEmpty());
}

TEST_F(menu_options_test, only_changed_switches_are_stored_and_come_back)
{
    menu_options options;
    options.reset_only_network = true;
    options.reboot_after.language = false;
    options.wait_after_reboot = true;
    options.register_macs = false;
    options.autorun_tasks = false;
    options.subnet_mask = QHostAddress("255.255.0.0");
    EXPECT_EQ(save_and_load(options), options);
    EXPECT_EQ(stored_keys(),
              (QStringList{"autorun_tasks", "reboot_after/language", "register_macs", "reset_only_network",
                           "subnet_mask", "wait_after_reboot"}));
    EXPECT_EQ(stored("subnet_mask").toString(), "16");

    // Switching back to the defaults removes the keys again.
    EXPECT_EQ(save_and_load(menu_options{}), menu_options{});
    EXPECT_TRUE(stored_keys().isEmpty());
}

TEST_F(menu_options_test, log_filters_are_compared_sorted_and_kept_as_a_list)
{
    menu_options options;
    options.log_filter = QStringList{"core"};
    EXPECT_EQ(save_and_load(options).log_filter, QStringList{"core"});
    EXPECT_EQ(stored("log_filter").toString(), "core");

    // Sorted, this equals the default list, so saving it also removes the "log_filter" key left by
    // the save above.
    options.log_filter = QStringList{"tasks", "core"};
    save_and_load(options);
    EXPECT_TRUE(stored_keys().isEmpty());

    options.log_filter = QStringList{"lua", "core", "tasks"};
    EXPECT_EQ(save_and_load(options).log_filter, (QStringList{"core", "lua", "tasks"}));

    // An empty filter differs from the default, so its key has to exist; without it, loading would
    // give "core" and "tasks" again.
    options.log_filter = QStringList();
    EXPECT_EQ(save_and_load(options).log_filter, QStringList{});
    EXPECT_TRUE(stored_keys().contains("log_filter"));
}

TEST_F(menu_options_test, stored_masks_read_as_prefixes_or_addresses)
{
    const std::pair<QString, QString> cases[] = {
        {"16", "255.255.0.0"},
        {"24", "255.255.255.0"},
        {"255.0.0.0", "255.0.0.0"},
    };
    for (const auto& [text, mask] : cases) {
        {
            settings_store settings(path);
            // Written directly, not through save_options, so loading is tested on texts a save
            // might not produce.
            settings.setValue("Extended/menu_options/subnet_mask", text);
        }
        settings_store settings(path);
        EXPECT_EQ(dynmenu::load_options(settings).subnet_mask, QHostAddress(mask)) << text.toStdString();
    }
}

TEST_F(menu_options_test, a_mask_other_than_16_or_24_is_kept_across_a_save)
{
    // Saved as the empty text it came back as no mask at all at the next start.
    menu_options options;
    options.subnet_mask = QHostAddress("255.0.0.0");
    EXPECT_EQ(save_and_load(options).subnet_mask, QHostAddress("255.0.0.0"));
    // Although this mask is eight bits long, it is stored as a dotted address, not as "8".
    EXPECT_EQ(stored("subnet_mask").toString(), "255.0.0.0");
}
