// Site-wide defaults for the tool's settings: an installed tool may find a settings file in a
// system data folder that an administrator put there for every user. It is read, never
// written; each user's settings are the user's own file.
#pragma once

#include <QString>

class QSettings;

// Copies into the user's settings every top-level key and every group of the site's file that
// the user's settings do not have at all; a group is taken whole, so that a list or a group
// never mixes entries of both. What the user has set stays. No effect for an empty path or a
// file that cannot be read.
void take_site_defaults(QSettings& user, const QString& site_path);
