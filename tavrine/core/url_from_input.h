// The address a user or a script gives for a video or a picture, as the player and the image
// view take it. Any thread.
#pragma once

#include <QString>
#include <QUrl>

// A text that begins with "~/" names a file under the home folder; an existing file becomes its
// local-file URL; anything else is read as Qt reads typed addresses (QUrl::fromUserInput), from
// the text as given.
QUrl url_from_input(const QString& text);

// True for an address that does not name a stream or a file but makes the media back-end build
// a pipeline from its text (the "gst-pipeline:" scheme, in any case), which can write files or
// open sockets anywhere: such an address is never played.
bool names_a_media_pipeline(const QUrl& url);
// Why such an address was not played, for the command's output and the player's state line.
QString media_pipeline_refusal(const QString& address);
