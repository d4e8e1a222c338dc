// Test helper: a copy of the real program started without --batch on the offscreen platform,
// with the ui_driver plug-in (driver/ui_driver.cpp) loaded into it to watch and answer its
// windows; what the driver noted is read back one line each.
#pragma once

#include "support/program_copy.h"

#include <QByteArray>
#include <QFile>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStringList>
#include <gtest/gtest.h>

namespace ui_test {

class program_fixture : public ::testing::Test {
protected:
    // The program's environment for the driver, with the installation of `installation` (none
    // when it is empty).
    QProcessEnvironment driven(const QString& usage, const QProcessEnvironment& installation = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"TAVRINE_INSTALL_ID", "TAVRINE_INSTALL_KEY", "TAVRINE_SERVER"})
            env.remove(QString::fromLatin1(name));
        env.insert(installation);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // A sanitizer build of the program would report the offscreen platform's leak at exit.
        env.insert(QStringLiteral("LSAN_OPTIONS"), QStringLiteral("suppressions=" TAVRINE_OFFSCREEN_LEAKS));
        env.insert(QStringLiteral("QT_PLUGIN_PATH"), QStringLiteral(TAVRINE_UI_DRIVER_DIR));
        env.insert(QStringLiteral("QT_QPA_GENERIC_PLUGINS"), QStringLiteral("ui_driver"));
        env.insert(QStringLiteral("TAVRINE_DRIVER_LOG"), program.path(QStringLiteral("driver.log")));
        env.insert(QStringLiteral("TAVRINE_DRIVER_USAGE"), usage);
        QFile::remove(program.path(QStringLiteral("driver.log")));
        return env;
    }

    // What the driver has noted so far.
    void read_notes()
    {
        QFile log(program.path(QStringLiteral("driver.log")));
        noted.clear();
        if (log.open(QIODevice::ReadOnly))
            noted = QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // with_installation: the program has an installation identifier and key, and no server.
    int run(const QString& usage, bool with_installation = false)
    {
        QProcessEnvironment installation;
        if (with_installation) {
            installation.insert(QStringLiteral("TAVRINE_INSTALL_ID"), QString::fromLatin1(installation_id.toHex()));
            installation.insert(QStringLiteral("TAVRINE_INSTALL_KEY"), QString(64, QLatin1Char('5')));
        }
        const int code = program.run({}, driven(usage, installation), 60000);
        read_notes();
        return code;
    }

    QStringList of(const QString& prefix) const { return noted.filter(QRegularExpression(QLatin1Char('^') + prefix)); }

    test_support::program_copy program;
    QStringList noted;
    const QByteArray installation_id = QByteArray::fromHex("0011223344556677");
};

}  // namespace ui_test
