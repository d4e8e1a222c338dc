// A real "plugins" folder in a temporary directory, filled with copies of the test plug-in
// libraries that the tests' build made.
#pragma once

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

class plugin_folder {
public:
    plugin_folder() { QDir(root_.path()).mkpath(QStringLiteral("plugins")); }

    QString path() const { return root_.filePath(QStringLiteral("plugins")); }

    // Copies the test plug-in "name" (valid_plugin, old_plugin, ...) in under its library
    // file name (or as_name) and returns the copy's absolute path.
    QString add(const QString& name, const QString& as_name = QString())
    {
        const QString source = QStringLiteral(TAVRINE_TEST_PLUGIN_DIR "/lib%1.so").arg(name);
        const QString target =
            QDir(path()).filePath(as_name.isEmpty() ? QStringLiteral("lib%1.so").arg(name) : as_name);
        QFile::copy(source, target);
        return target;
    }

    QString write(const QString& file_name, const QByteArray& bytes)
    {
        const QString target = QDir(path()).filePath(file_name);
        QFile file(target);
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        return target;
    }

private:
    QTemporaryDir root_;
};
