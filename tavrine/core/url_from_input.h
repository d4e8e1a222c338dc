// The address a user or a script gives for a video or a picture, as the player and the image
// view take it. Any thread.
#pragma once

#include <QString>
#include <QUrl>

// A text that begins with "~/" names a file under the home folder; an existing file becomes its
// local-file URL; anything else is read as Qt reads typed addresses (QUrl::fromUserInput), from
// the text as given.
QUrl url_from_input(const QString& text);
