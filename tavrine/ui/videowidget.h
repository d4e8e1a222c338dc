// The picture of the video player: a video widget whose left double click asks the player to
// switch full screen on or off. GUI thread only.
#pragma once

#include <QVideoWidget>

class videowidget : public QVideoWidget {
    Q_OBJECT

public:
    explicit videowidget(QWidget* parent);

signals:
    void fullscreen_toggle_requested();

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
};
