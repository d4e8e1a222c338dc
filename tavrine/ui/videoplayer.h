// A window that plays one video file or stream address: a new one for every request, deleted
// when it is closed. Pause, mute and close-at-the-end from its tool bar; F or a double click
// switches full screen, Escape closes. GUI thread only.
#pragma once

#include <QDialog>
#include <QMap>
#include <QMediaPlayer>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

class QAction;
class QLabel;
class QStatusBar;
class QToolBar;
class videowidget;
namespace Ui {
class videoplayer;
}

class videoplayer : public QDialog {
    Q_OBJECT

public:
    videoplayer();
    ~videoplayer() override;

    // Applies the options, shows the window and starts playing. Options: "width" and "height"
    // (pixels of the video area; a text that is no number counts as 0), "fullscreen", "mute"
    // and "autoclose" (their presence counts), "title" (the window title).
    void play(const QUrl& url, const QMap<QString, QString>& options);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

private slots:
    void player_bufferStatusChanged(int percentFilled);
    void player_error(QMediaPlayer::Error error);
    void player_mediaStatusChanged(QMediaPlayer::MediaStatus status);
    void video_fullscreen_toggle_requested();
    void btn_pause_toggled(bool checked);
    void btn_mute_toggled(bool checked);
    void btn_autoclose_toggled(bool checked);

private:
    void retranslate_actions();
    // Resizes the window so that the video area gets exactly this size.
    void fit_video_area(const QSize& size);
    void set_fullscreen(bool on);
    // The state line, made again in the new language when the language changes.
    void show_state(const std::function<QString()>& text);

    std::unique_ptr<Ui::videoplayer> ui_;
    QMediaPlayer* player_ = nullptr;
    videowidget* video_ = nullptr;
    QToolBar* toolbar_ = nullptr;
    QAction* pause_ = nullptr;
    QAction* mute_ = nullptr;
    QAction* autoclose_action_ = nullptr;
    QStatusBar* statusbar_ = nullptr;
    QLabel* state_ = nullptr;
    std::function<QString()> state_text_;
    QLabel* buffer_ = nullptr;
    bool fullscreen_ = false;
    int width_ = -1;
    int height_ = -1;
    bool fullscreen_option_ = false;
    bool autoclose_ = false;
};
