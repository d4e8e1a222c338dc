// The real program without --batch on the offscreen platform, watched and answered by the
// ui_driver plug-in: the splash counts its steps, the main window opens, the usage warning is
// asked once and remembered, a refused warning ends the program with exit code 1, and a stored
// interface language shows in the splash screen, the main window and the settings window.
#include "support/program_copy.h"

#include <QFile>
#include <QSettings>
#include <gtest/gtest.h>

namespace {

class program_test : public ::testing::Test {
protected:
    int run(const QString& usage)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"TAVRINE_INSTALL_ID", "TAVRINE_INSTALL_KEY", "TAVRINE_SERVER"})
            env.remove(QString::fromLatin1(name));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // A sanitizer build of the program would report the offscreen platform's leak at exit.
        env.insert(QStringLiteral("LSAN_OPTIONS"), QStringLiteral("suppressions=" TAVRINE_OFFSCREEN_LEAKS));
        env.insert(QStringLiteral("QT_PLUGIN_PATH"), QStringLiteral(TAVRINE_UI_DRIVER_DIR));
        env.insert(QStringLiteral("QT_QPA_GENERIC_PLUGINS"), QStringLiteral("ui_driver"));
        env.insert(QStringLiteral("TAVRINE_DRIVER_LOG"), program.path(QStringLiteral("driver.log")));
        env.insert(QStringLiteral("TAVRINE_DRIVER_USAGE"), usage);
        QFile::remove(program.path(QStringLiteral("driver.log")));
        const int code = program.run({}, env, 60000);
        QFile log(program.path(QStringLiteral("driver.log")));
        noted.clear();
        if (log.open(QIODevice::ReadOnly))
            noted = QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        return code;
    }

    QStringList of(const QString& prefix) const { return noted.filter(QRegularExpression(QLatin1Char('^') + prefix)); }

    test_support::program_copy program;
    QStringList noted;
};

}  // namespace

TEST_F(program_test, starts_in_window_mode_and_asks_the_warning_once_when_remembered)
{
    ASSERT_TRUE(program.ok());
    ASSERT_EQ(run(QStringLiteral("remember")), 0) << program.output.toStdString();
    EXPECT_EQ(
        of(QStringLiteral("splash Loading|splash Done")),
        (QStringList{"splash Loading: Loading plugins 1/11", "splash Loading: Starting plugins 2/11",
                     "splash Loading: Service client 3/11", "splash Loading: Lua runtime 4/11",
                     "splash Loading: Creating cache 5/12", "splash Loading: Loading cache 6/13",
                     "splash Loading: Interface 7/13", "splash Loading: Actions 8/13",
                     "splash Loading: Actions toolbar 9/13", "splash Loading: Menu 10/13",
                     "splash Loading: Events 11/13", "splash Loading: Script autorun 12/13", "splash Done 13/13"}))
        << noted.join('\n').toStdString();
    EXPECT_EQ(of(QStringLiteral("main_window")), QStringList{"main_window Korbel Firmware Update"});
    EXPECT_EQ(of(QStringLiteral("usage_warning")).size(), 1);
    EXPECT_EQ(of(QStringLiteral("settings_")),
              (QStringList{"settings_buttons OK|Cancel|Apply", "settings_titles whole"}))
        << noted.join('\n').toStdString();
    EXPECT_EQ(noted.last(), QStringLiteral("quit"));
    // Every icon of the main toolbar (SVG, drawn by Qt's SVG plug-ins) shows.
    const QStringList icons = of(QStringLiteral("icons "));
    ASSERT_EQ(icons.size(), 1) << noted.join('\n').toStdString();
    const QStringList counts = icons.first().mid(6).split(QLatin1Char('/'));
    EXPECT_GT(counts.value(1).toInt(), 0);
    EXPECT_EQ(counts.value(0), counts.value(1));
    QSettings saved(program.path(QStringLiteral("tq.config")), QSettings::IniFormat);
    EXPECT_TRUE(saved.value(QStringLiteral("usage_warning_accepted")).toBool());
    // Quitting from the menu saved the window's layout, as closing it does.
    EXPECT_TRUE(saved.contains(QStringLiteral("Window/geometry")));
    EXPECT_TRUE(saved.contains(QStringLiteral("Window/columns")));

    ASSERT_EQ(run(QStringLiteral("refuse")), 0) << program.output.toStdString();
    EXPECT_TRUE(of(QStringLiteral("usage_warning")).isEmpty());
    EXPECT_EQ(of(QStringLiteral("splash Done")), QStringList{"splash Done 12/12"});
}

TEST_F(program_test, a_warning_accepted_without_remembering_is_asked_at_the_next_start)
{
    ASSERT_TRUE(program.ok());
    ASSERT_EQ(run(QStringLiteral("accept")), 0) << program.output.toStdString();
    ASSERT_EQ(run(QStringLiteral("accept")), 0) << program.output.toStdString();
    EXPECT_EQ(of(QStringLiteral("usage_warning")).size(), 1);
    QSettings saved(program.path(QStringLiteral("tq.config")), QSettings::IniFormat);
    EXPECT_FALSE(saved.value(QStringLiteral("usage_warning_accepted"), false).toBool());
}

TEST_F(program_test, a_refused_warning_ends_the_program_with_exit_code_1)
{
    ASSERT_TRUE(program.ok());
    EXPECT_EQ(run(QStringLiteral("refuse")), 1) << program.output.toStdString();
    EXPECT_EQ(of(QStringLiteral("usage_warning")).size(), 1);
    EXPECT_FALSE(of(QStringLiteral("main_window")).isEmpty());
    EXPECT_FALSE(of(QStringLiteral("quit")).size() > 0);
    QSettings saved(program.path(QStringLiteral("tq.config")), QSettings::IniFormat);
    EXPECT_FALSE(saved.value(QStringLiteral("usage_warning_accepted"), false).toBool());
}

TEST_F(program_test, the_stored_language_comes_up_from_the_translation_built_into_the_program)
{
    ASSERT_TRUE(program.ok());
    {
        QSettings stored(program.path(QStringLiteral("tq.config")), QSettings::IniFormat);
        stored.setValue(QStringLiteral("language"), QStringLiteral("ru_RU"));
        stored.setValue(QStringLiteral("usage_warning_accepted"), true);
    }
    ASSERT_EQ(run(QStringLiteral("accept")), 0) << program.output.toStdString();
    EXPECT_EQ(of(QStringLiteral("main_window")),
              QStringList{QString::fromUtf8("main_window Korbel: обновление прошивок")})
        << noted.join('\n').toStdString();
    EXPECT_FALSE(of(QString::fromUtf8("splash Загрузка: Интерфейс")).isEmpty()) << noted.join('\n').toStdString();
    // Qt's own texts come from the system's Qt translations, and the settings window's page tree
    // is as wide as its Russian titles.
    EXPECT_EQ(of(QStringLiteral("settings_")),
              (QStringList{QString::fromUtf8("settings_buttons OK|Отмена|Применить"), "settings_titles whole"}))
        << noted.join('\n').toStdString();
}
