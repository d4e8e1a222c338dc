#include "model/program/languages.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

// The language state is process-wide, so one test walks through its life in order.
TEST(languages, table_current_language_and_translators)
{
    EXPECT_EQ(ui_language(), QString());
    EXPECT_EQ(ui_language_or("en_US"), "en_US");

    fill_language_names({"ru_RU", "en_US"});
    const QString english = QStringLiteral("English (American English)");
    const QString russian = QStringLiteral("Russian (русский)");
    EXPECT_EQ(language_names(), (QStringList{english, russian}));
    EXPECT_EQ(language_code(english), "en_US");
    EXPECT_EQ(language_code(russian), "ru_RU");
    EXPECT_EQ(language_index("en_US"), 0);
    EXPECT_EQ(language_index("ru_RU"), 1);
    EXPECT_EQ(language_index("de_DE"), 0);

    // No translation files exist for this code; it still becomes current and the texts stay
    // English.
    install_translators("xx_XX");
    EXPECT_EQ(ui_language(), "xx_XX");
    EXPECT_EQ(ui_language_or("en_US"), "xx_XX");
    EXPECT_EQ(QCoreApplication::translate("caps", "Linux 64 bit"), "Linux 64 bit");

    install_translators("ru_RU");
    EXPECT_EQ(ui_language(), "ru_RU");

    // Back to no language, as the process began, for the program's other cases run in the same
    // process in any order, and for this one run again.
    install_translators(QString());
    EXPECT_EQ(ui_language(), QString());
}
