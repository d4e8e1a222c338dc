/*
 * Plays one stream or file in its own window, with a toolbar above the picture and a status bar
 * below. The constructor wires the player's signals to slots; play stores the options, shows the
 * window and starts the player, whose status changes then drive the state text, the window's size
 * and the automatic close. The state text is kept as a function, so a language change can build it
 * again. Closing the window stops the player and schedules the object's deletion.
 */
#include "ui/videoplayer.h"

#include "core/url_from_input.h"
#include "ui/videowidget.h"

#include "ui_videoplayer.h"

#include <QAction>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMediaMetaData>
#include <QScreen>
#include <QStatusBar>
#include <QToolBar>
#include <QVBoxLayout>

#include <iterator>

namespace {

// The state label's text by QMediaPlayer::MediaStatus.
const char* const status_texts[] = {
    QT_TRANSLATE_NOOP("videoplayer", "Unknown state"), QT_TRANSLATE_NOOP("videoplayer", "No media"),
    QT_TRANSLATE_NOOP("videoplayer", "Loading..."),    QT_TRANSLATE_NOOP("videoplayer", "Loaded"),
    QT_TRANSLATE_NOOP("videoplayer", "Stalled"),       QT_TRANSLATE_NOOP("videoplayer", "Buffering..."),
    QT_TRANSLATE_NOOP("videoplayer", "Playing"),       QT_TRANSLATE_NOOP("videoplayer", "Ended"),
    QT_TRANSLATE_NOOP("videoplayer", "Invalid media"),
};

}  // namespace

videoplayer::videoplayer() : QDialog(nullptr), ui_(std::make_unique<Ui::videoplayer>())
{
    ui_->setupUi(this);

    statusbar_ = new QStatusBar(this);
    statusbar_->setObjectName(QStringLiteral("statusbar"));
    // Only the picture grows with the window: the bars keep their height.
    statusbar_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    state_ = new QLabel(statusbar_);
    state_->setObjectName(QStringLiteral("l_state"));
    // The back-end's error texts carry the address a script gave: never markup.
    state_->setTextFormat(Qt::PlainText);
    auto* spare = new QLabel(statusbar_);
    buffer_ = new QLabel(statusbar_);
    buffer_->setObjectName(QStringLiteral("l_buffer"));
    buffer_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // The stretch factors 2, 1 and 1 give the state half of the bar's spare width; the empty label
    // between keeps it apart from the buffer percentage.
    statusbar_->addPermanentWidget(state_, 2);
    statusbar_->addPermanentWidget(spare, 1);
    statusbar_->addPermanentWidget(buffer_, 1);
    ui_->verticalLayout->addWidget(statusbar_);

    video_ = new videowidget(this);
    video_->setObjectName(QStringLiteral("video_widget"));
    // Transparent until the first picture, so that the frame's logo shows through.
    video_->setStyleSheet(QStringLiteral("background-color: rgba(0, 0, 0, 0);"));
    connect(video_, &videowidget::fullscreen_toggle_requested, this, &videoplayer::video_fullscreen_toggle_requested);
    auto* frame_layout = new QVBoxLayout(ui_->video);
    frame_layout->setContentsMargins(0, 0, 0, 0);
    frame_layout->addWidget(video_);

    player_ = new QMediaPlayer(this);
    player_->setObjectName(QStringLiteral("player"));
    player_->setVideoOutput(video_);
    connect(player_, &QMediaPlayer::bufferStatusChanged, this, &videoplayer::player_bufferStatusChanged);
    // In Qt 5 error is both a getter and a signal, so the overload has to be named.
    connect(player_, QOverload<QMediaPlayer::Error>::of(&QMediaPlayer::error), this, &videoplayer::player_error);
    connect(player_, &QMediaPlayer::mediaStatusChanged, this, &videoplayer::player_mediaStatusChanged);

    toolbar_ = new QToolBar(this);
    toolbar_->setObjectName(QStringLiteral("toolbar"));
    // Position 0 puts the toolbar above the picture, though it is created last.
    ui_->verticalLayout->insertWidget(0, toolbar_);
    pause_ = toolbar_->addAction(QString());
    pause_->setObjectName(QStringLiteral("act_pause"));
    mute_ = toolbar_->addAction(QString());
    mute_->setObjectName(QStringLiteral("act_mute"));
    autoclose_action_ = toolbar_->addAction(QString());
    autoclose_action_->setObjectName(QStringLiteral("act_autoclose"));
    // The actions are created without text, so that the constructor and a language change share
    // one place that names them.
    retranslate_actions();
    for (QAction* a : {pause_, mute_, autoclose_action_})
        a->setCheckable(true);
    connect(pause_, &QAction::toggled, this, &videoplayer::btn_pause_toggled);
    connect(mute_, &QAction::toggled, this, &videoplayer::btn_mute_toggled);
    connect(autoclose_action_, &QAction::toggled, this, &videoplayer::btn_autoclose_toggled);
}

// The widgets, the player and the actions have Qt parents that delete them; only the form is held
// by a smart pointer.
videoplayer::~videoplayer() = default;

void videoplayer::retranslate_actions()
{
    pause_->setText(tr("Pause"));
    mute_->setText(tr("Mute"));
    autoclose_action_->setText(tr("Autoclose"));
}

void videoplayer::play(const QUrl& url, const QMap<QString, QString>& options)
{
    // A missing option leaves the current value, where -1 means no size was given; text that is
    // not a number becomes 0, which counts as given. These fields must be set before show, because
    // showEvent reads them.
    width_ = options.value(QStringLiteral("width"), QString::number(width_)).toInt();
    height_ = options.value(QStringLiteral("height"), QString::number(height_)).toInt();
    if (options.contains(QStringLiteral("fullscreen")))
        fullscreen_option_ = true;
    setWindowTitle(options.value(QStringLiteral("title"), tr("Video player")));
    if (options.contains(QStringLiteral("mute"))) {
        player_->setMuted(true);
        // Ticking the action also runs btn_mute_toggled, which keeps the button and the player in
        // step.
        mute_->setChecked(true);
    }
    if (options.contains(QStringLiteral("autoclose"))) {
        autoclose_ = true;
        autoclose_action_->setChecked(true);
    }
    show();
    // Whoever asks, the window plays streams and files only: a pipeline address would have the
    // back-end build whatever its text says.
    if (names_a_media_pipeline(url)) {
        // The address is captured by value, since the function is called again on a language
        // change, long after url is gone.
        show_state([address = url.toString()] { return media_pipeline_refusal(address); });
        return;
    }
    player_->setMedia(url);
    player_->play();
}

void videoplayer::fit_video_area(const QSize& size)
{
    // Adds what surrounds the picture to the wanted picture size. With a window of 660x560 around
    // a frame of 640x480, asking for 1280x720 gives 1300x800.
    QSize window = size + (this->size() - ui_->video->size());
    // The size comes from a script or from the stream itself: a window larger than its screen
    // shows nothing more, and one of a million pixels square cannot even be painted.
    if (const QScreen* s = screen())
        window = window.boundedTo(s->availableGeometry().size());
    resize(window);
}

void videoplayer::showEvent(QShowEvent*)
{
    // The dialog's own placement is left out: the window takes the size the caller asked for.
    if (width_ != -1 && height_ != -1)
        fit_video_area(QSize(width_, height_));
    // Comes after the sizing, so the window is already fitted when it goes full screen.
    if (fullscreen_option_)
        set_fullscreen(true);
}

void videoplayer::closeEvent(QCloseEvent* event)
{
    // The deletion waits for the event loop, so playback is stopped here rather than left running
    // until then. The object must have been created with new, and a caller must not use its
    // pointer once the window has closed.
    player_->stop();
    QDialog::closeEvent(event);
    deleteLater();
}

void videoplayer::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_F:
        set_fullscreen(!fullscreen_);
        return;
    case Qt::Key_Escape:
        // Closing, not the dialog's reject: the window goes away even in full-screen mode.
        close();
        return;
    default:
        QDialog::keyPressEvent(event);
    }
}

void videoplayer::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange) {
        ui_->retranslateUi(this);
        retranslate_actions();
        // Empty until the first show_state, and calling an empty std::function would throw.
        if (state_text_)
            state_->setText(state_text_());
    }
    QDialog::changeEvent(event);
}

void videoplayer::player_bufferStatusChanged(int percentFilled)
{
    buffer_->setText(QStringLiteral("%1%").arg(percentFilled));
}

void videoplayer::show_state(const std::function<QString()>& text)
{
    // Keeps the function for later language changes and calls it once now; whatever it captures
    // must therefore be held by value.
    state_text_ = text;
    state_->setText(text());
}

void videoplayer::player_error(QMediaPlayer::Error)
{
    // The back-end's own words, in no language of ours.
    show_state([error = player_->errorString()] { return error; });
}

void videoplayer::player_mediaStatusChanged(QMediaPlayer::MediaStatus status)
{
    // The resolution may become known only at a later status, so it is looked up at each change
    // except the end. It sets the window's size unless the caller gave both width and height; one
    // of them alone is not enough.
    if (status != QMediaPlayer::EndOfMedia && player_->availableMetaData().contains(QMediaMetaData::Resolution)) {
        const QVariant resolution = player_->metaData(QMediaMetaData::Resolution);
        if (resolution.type() == QVariant::Size && (width_ == -1 || height_ == -1))
            fit_video_area(resolution.toSize());
    }
    // The table follows the enum's order from 0 to 8: EndOfMedia is 7 and shows "Ended". A new
    // text or a changed order must keep this match, and a value outside the table leaves the label
    // as it was.
    const auto index = static_cast<std::size_t>(status);
    if (index < std::size(status_texts))
        show_state([index] { return tr(status_texts[index]); });
    // Closing runs closeEvent, so the object is also scheduled for deletion; nothing should be
    // added after this that expects the window to stay.
    if (status == QMediaPlayer::EndOfMedia && autoclose_)
        close();
}

void videoplayer::video_fullscreen_toggle_requested()
{
    set_fullscreen(!fullscreen_);
}

void videoplayer::set_fullscreen(bool on)
{
    // Both the F key and the picture's own request come through here, and fullscreen_ is what they
    // toggle, so it must change together with the window state.
    if (on == fullscreen_)
        return;
    fullscreen_ = on;
    toolbar_->setVisible(!on);
    statusbar_->setVisible(!on);
    setWindowState(on ? Qt::WindowFullScreen : Qt::WindowNoState);
}

void videoplayer::btn_pause_toggled(bool checked)
{
    // Unticking calls play without setting the media again, which resumes from the paused
    // position.
    if (checked)
        player_->pause();
    else
        player_->play();
}

void videoplayer::btn_mute_toggled(bool checked)
{
    player_->setMuted(checked);
}

void videoplayer::btn_autoclose_toggled(bool checked)
{
    // Read only when the status changes to the end, so ticking it after that does not close the
    // window by itself.
    autoclose_ = checked;
}
