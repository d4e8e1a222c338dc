// Lines of the command language as they may be shown: the arguments that a command takes as a
// password (the argument kind cmddb::password, such as the fourth of devices.add) replaced by a
// mask wherever they stand in the line, inside conditionals and behind aliases too. Any thread
// (it reads the command tables under their lock); the tables must have been built.
#pragma once

#include <QMap>
#include <QString>

namespace scripting {

// The text that stands for a password.
const QString& password_mask();

// The line with every password argument of its commands masked; unchanged when it has none
// or does not parse.
QString mask_password_args(const QString& line, const QMap<QString, QString>& aliases = {});

}  // namespace scripting
