// The video player as the command "play" and scripts open it: a clip file played to its end (its
// picture seen on screen), its options, tool bar, keys and full screen, closing at the end, an
// address that cannot be opened and one that would build a media pipeline, also as a playlist's
// entry. Where no media back-end can play the clip, the tests that need frames say so and are
// skipped; the others run without any.
#include "ui/cmdline.h"
#include "ui/videoplayer.h"
#include "ui_fixture.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QKeyEvent>
#include <QMediaPlayer>
#include <QMouseEvent>
#include <QPointer>
#include <QScreen>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QToolBar>
#include <QImage>
#include <QTextBrowser>

namespace {

using test_support::wait_until;
using ui_test::window_fixture;

// A clip of 160 x 120 pixels, eight frames at ten a second, or why it cannot be played here.
struct clip_file {
    QString path;
    QString unusable;
};

// A fixture file of the tree (made with the media back-end's test source, Theora in Ogg): a file
// is what users play, and the player takes no pipeline to make one.
const clip_file& clip()
{
    static const clip_file made = [] {
        clip_file c;
        if (QMediaPlayer::hasSupport(QStringLiteral("video/ogg"), {QStringLiteral("theora")}) ==
            QMultimedia::NotSupported) {
            c.unusable = QStringLiteral(
                "the media back-end has no Ogg/Theora support (for GStreamer: gstreamer1.0-plugins-base)");
            return c;
        }
        c.path = QString::fromUtf8(TAVRINE_TEST_CLIP);
        return c;
    }();
    return made;
}

#define REQUIRE_CLIP()                                                                                                 \
    do {                                                                                                               \
        if (clip().path.isEmpty())                                                                                     \
            GTEST_SKIP() << "No video can be played here, " << clip().unusable.toStdString();                          \
    } while (false)

class video_player_test : public window_fixture {
protected:
    void SetUp() override
    {
        window_fixture::SetUp();
        script.remember = true;
        ASSERT_TRUE(start_windows());
    }

    static QSet<videoplayer*> players()
    {
        QSet<videoplayer*> out;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* p = qobject_cast<videoplayer*>(w))
                out.insert(p);
        return out;
    }

    // The one player window that opened since `before`; null when none or several did.
    static videoplayer* opened_since(const QSet<videoplayer*>& before)
    {
        const QSet<videoplayer*> now = players() - before;
        return now.size() == 1 ? *now.begin() : nullptr;
    }

    static int open_players() { return players().size(); }

    videoplayer* open(const QUrl& url, const QMap<QString, QString>& options = {})
    {
        const QSet<videoplayer*> before = players();
        windows->play_video(url, options);
        return opened_since(before);
    }

    // A command line as typed into the console, run to its end; played is the player it opened.
    bool run(const QString& line, videoplayer** played)
    {
        const QSet<videoplayer*> before = players();
        const bool done = run_command(line);
        *played = opened_since(before);
        return done;
    }

    static QMediaPlayer* player_of(videoplayer* p) { return p->findChild<QMediaPlayer*>(QStringLiteral("player")); }
    static QString state_text(videoplayer* p) { return p->findChild<QLabel*>(QStringLiteral("l_state"))->text(); }
    static QSize video_area(videoplayer* p) { return p->findChild<QFrame*>(QStringLiteral("video"))->size(); }
    static QAction* act(videoplayer* p, const char* name) { return p->findChild<QAction*>(QString::fromLatin1(name)); }
    static bool bars_visible(videoplayer* p)
    {
        return !p->findChild<QToolBar*>(QStringLiteral("toolbar"))->isHidden() &&
            !p->findChild<QStatusBar*>(QStringLiteral("statusbar"))->isHidden();
    }

    static void key(QWidget* w, int k)
    {
        QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier);
        QApplication::sendEvent(w, &press);
    }

    static void double_click(QWidget* w, Qt::MouseButton button)
    {
        const QPointF at(w->width() / 2.0, w->height() / 2.0);
        QMouseEvent click(QEvent::MouseButtonDblClick, at, w->mapToGlobal(at.toPoint()), button, button,
                          Qt::NoModifier);
        QApplication::sendEvent(w, &click);
    }

    // The test source's colour bars: a yellow, a cyan, a magenta and a blue stretch, whatever the
    // scale and place of the picture.
    static bool shows_colour_bars(const QImage& image)
    {
        bool yellow = false, cyan = false, magenta = false, blue = false;
        for (int y = 0; y < image.height(); y += 2) {
            for (int x = 0; x < image.width(); x += 2) {
                const QColor c = image.pixelColor(x, y);
                const bool hi_r = c.red() > 170, hi_g = c.green() > 170, hi_b = c.blue() > 170;
                const bool lo_r = c.red() < 80, lo_g = c.green() < 80, lo_b = c.blue() < 80;
                yellow |= hi_r && hi_g && lo_b;
                cyan |= lo_r && hi_g && hi_b;
                magenta |= hi_r && lo_g && hi_b;
                blue |= lo_r && lo_g && hi_b;
            }
        }
        return yellow && cyan && magenta && blue;
    }

    // Deleted, as a closed player deletes itself.
    static bool gone(const QPointer<videoplayer>& p)
    {
        return wait_until([&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return p.isNull();
        });
    }

    // A missing file: the player opens and ends at once, with or without a back-end.
    QUrl nothing_to_play() const { return QUrl::fromLocalFile(scratch.filePath(QStringLiteral("missing.ogg"))); }

    QTemporaryDir scratch;
};

}  // namespace

TEST_F(video_player_test, a_clip_plays_to_its_end_at_its_own_size_and_the_window_stays_without_autoclose)
{
    REQUIRE_CLIP();
    // Only a width: the clip's own resolution decides the size of the picture.
    videoplayer* p = nullptr;
    ASSERT_TRUE(run(QStringLiteral("play \"%1\" --width=300 --mute").arg(clip().path), &p));
    ASSERT_NE(p, nullptr);
    QMediaPlayer* player = player_of(p);
    EXPECT_EQ(player->media().request().url(), QUrl::fromLocalFile(clip().path));
    EXPECT_EQ(p->windowTitle(), QStringLiteral("Video player"));
    EXPECT_TRUE(player->isMuted());
    EXPECT_TRUE(act(p, "act_mute")->isChecked());
    EXPECT_FALSE(act(p, "act_autoclose")->isChecked());

    QStringList states;
    QObject::connect(player, &QMediaPlayer::mediaStatusChanged, &view, [&] { states.append(state_text(p)); });

    // The clip's colour bars reach the screen while it plays.
    QWidget* picture = p->findChild<QWidget*>(QStringLiteral("video_widget"));
    bool bars_seen = false;
    ASSERT_TRUE(wait_until(
        [&] {
            if (!bars_seen && player->state() == QMediaPlayer::PlayingState)
                bars_seen = shows_colour_bars(picture->grab().toImage());
            return state_text(p) == QStringLiteral("Ended");
        },
        60000))
        << state_text(p).toStdString();
    EXPECT_TRUE(bars_seen);
    EXPECT_TRUE(states.contains(QStringLiteral("Playing"))) << states.join(" / ").toStdString();
    EXPECT_EQ(video_area(p), QSize(160, 120));
    EXPECT_TRUE(p->isVisible());
    EXPECT_EQ(open_players(), 1);
}

TEST_F(video_player_test, pause_holds_the_picture_and_autoclose_closes_and_deletes_the_window_at_the_end)
{
    REQUIRE_CLIP();
    QPointer<videoplayer> p = open(QUrl::fromLocalFile(clip().path), {{"autoclose", ""}});
    ASSERT_FALSE(p.isNull());
    QMediaPlayer* player = player_of(p);
    EXPECT_TRUE(act(p, "act_autoclose")->isChecked());
    ASSERT_TRUE(wait_until([&] { return player->state() == QMediaPlayer::PlayingState; }));
    act(p, "act_pause")->trigger();
    EXPECT_EQ(player->state(), QMediaPlayer::PausedState);
    act(p, "act_mute")->trigger();
    EXPECT_TRUE(player->isMuted());
    act(p, "act_mute")->trigger();
    EXPECT_FALSE(player->isMuted());
    act(p, "act_pause")->trigger();
    EXPECT_EQ(player->state(), QMediaPlayer::PlayingState);
    EXPECT_TRUE(gone(p));
    EXPECT_EQ(open_players(), 0);
}

TEST_F(video_player_test, the_size_asked_for_is_the_video_area_and_the_clip_does_not_change_it)
{
    videoplayer* p = open(nothing_to_play(), {{"width", "640"}, {"height", "360"}, {"title", "Gate camera"}});
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(video_area(p), QSize(640, 360));
    EXPECT_EQ(p->windowTitle(), QStringLiteral("Gate camera"));
    EXPECT_TRUE(bars_visible(p));
    // A height that is no number counts as 0: the window is made as small as it goes.
    videoplayer* small = open(nothing_to_play(), {{"width", "200"}, {"height", "tall"}});
    ASSERT_NE(small, nullptr);
    EXPECT_LT(video_area(small).height(), 30);

    REQUIRE_CLIP();
    videoplayer* q = open(QUrl::fromLocalFile(clip().path), {{"width", "640"}, {"height", "360"}});
    ASSERT_TRUE(wait_until([&] { return state_text(q) == QStringLiteral("Ended"); }, 60000));
    EXPECT_EQ(video_area(q), QSize(640, 360));
}

TEST_F(video_player_test, a_size_larger_than_the_screen_gives_a_window_that_fits_it)
{
    // A script's size, as a stream's own resolution could be: far more than any screen holds.
    videoplayer* p = nullptr;
    ASSERT_TRUE(
        run(QStringLiteral("play \"%1\" --width=1000000 --height=1000000").arg(nothing_to_play().toLocalFile()), &p));
    ASSERT_NE(p, nullptr);
    const QSize screen = p->screen()->availableGeometry().size();
    EXPECT_LE(p->width(), screen.width());
    EXPECT_LE(p->height(), screen.height());
    // The picture still gets all of the window but its bars.
    EXPECT_GT(video_area(p).width(), screen.width() / 2);
    EXPECT_FALSE(p->grab().isNull());
    EXPECT_TRUE(bars_visible(p));
}

TEST_F(video_player_test, full_screen_by_its_option_by_f_and_by_double_click_and_escape_closes_from_it)
{
    // The option counts by its presence, whatever its value.
    QPointer<videoplayer> p = open(nothing_to_play(), {{"fullscreen", "false"}});
    ASSERT_FALSE(p.isNull());
    EXPECT_TRUE(p->isFullScreen());
    EXPECT_FALSE(bars_visible(p));

    key(p, Qt::Key_F);
    EXPECT_FALSE(p->isFullScreen());
    EXPECT_TRUE(bars_visible(p));
    QWidget* picture = p->findChild<QWidget*>(QStringLiteral("video_widget"));
    ASSERT_NE(picture, nullptr);
    double_click(picture, Qt::LeftButton);
    EXPECT_TRUE(p->isFullScreen());
    double_click(picture, Qt::RightButton);
    EXPECT_TRUE(p->isFullScreen());
    double_click(picture, Qt::LeftButton);
    EXPECT_FALSE(p->isFullScreen());
    // Another key goes to the dialog's own handling: the window stays.
    key(p, Qt::Key_G);
    EXPECT_TRUE(p->isVisible());

    key(p, Qt::Key_F);
    ASSERT_TRUE(p->isFullScreen());
    key(p, Qt::Key_Escape);
    EXPECT_TRUE(gone(p));
}

TEST_F(video_player_test, a_stream_that_cannot_be_opened_ends_with_the_back_ends_reason_at_once)
{
    // A peer on loopback that hangs up on every connection.
    QTcpServer peer;
    ASSERT_TRUE(peer.listen(QHostAddress(QStringLiteral("127.0.0.1"))));
    QObject::connect(&peer, &QTcpServer::newConnection, &view, [&] {
        while (QTcpSocket* s = peer.nextPendingConnection())
            s->abort();
    });
    videoplayer* p = nullptr;
    ASSERT_TRUE(run(QStringLiteral("play rtsp://127.0.0.1:%1/live~main").arg(peer.serverPort()), &p));
    ASSERT_NE(p, nullptr);
    QMediaPlayer* player = player_of(p);
    EXPECT_EQ(player->media().request().url().toString(),
              QStringLiteral("rtsp://127.0.0.1:%1/live~main").arg(peer.serverPort()));
    if (clip().path.isEmpty()) {
        // Without a back-end that plays anything the player waits for one; it still closes.
        QPointer<videoplayer> waiting = p;
        key(p, Qt::Key_Escape);
        EXPECT_TRUE(gone(waiting));
        GTEST_SKIP() << "No stream can be opened here, " << clip().unusable.toStdString();
    }
    ASSERT_TRUE(wait_until([&] { return player->error() != QMediaPlayer::NoError; }, 60000))
        << state_text(p).toStdString();
    EXPECT_FALSE(player->errorString().isEmpty());
    EXPECT_EQ(state_text(p), player->errorString());
    // Shown as text: a back-end's message may quote the address a script gave.
    EXPECT_EQ(p->findChild<QLabel*>(QStringLiteral("l_state"))->textFormat(), Qt::PlainText);
    EXPECT_TRUE(p->isVisible());
}

TEST_F(video_player_test, an_address_that_builds_a_media_pipeline_is_refused_by_the_command_and_by_the_player)
{
    // Each would have the back-end write a file anywhere if it were played.
    const QString target = scratch.filePath(QStringLiteral("written"));
    const QString pipeline = QStringLiteral("videotestsrc num-buffers=1 ! filesink location=%1").arg(target);
    const QString typed[] = {
        QStringLiteral("gst-pipeline: ") + pipeline,
        QStringLiteral("GST-Pipeline:") + pipeline,
        QStringLiteral("  gst-pipeline: ") + pipeline,
    };
    for (const QString& address : typed) {
        QTextBrowser* console = windows->console()->findChild<QTextBrowser*>(QStringLiteral("output"));
        ASSERT_NE(console, nullptr);
        console->clear();
        videoplayer* p = nullptr;
        ASSERT_TRUE(run(QStringLiteral("play \"%1\"; print played: ${$last/ok}").arg(address), &p))
            << address.toStdString();
        // The console shows rich text, where runs of spaces read as one.
        const QString printed = console->toPlainText().simplified();
        EXPECT_EQ(p, nullptr) << address.toStdString();
        EXPECT_TRUE(
            printed.contains(QStringLiteral("Not played: %1 is a media pipeline, not the address of a stream or a file")
                                 .arg(address)
                                 .simplified()))
            << printed.toStdString();
        EXPECT_TRUE(printed.contains(QStringLiteral("played: 0"))) << printed.toStdString();
    }

    // Any other way to the window: it opens, says why, and hands the back-end nothing.
    const QUrl url(QStringLiteral("GST-PIPELINE:") + pipeline);
    videoplayer* p = open(url);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(player_of(p)->media().isNull());
    EXPECT_EQ(state_text(p),
              QStringLiteral("Not played: %1 is a media pipeline, not the address of a stream or a file")
                  .arg(url.toString()));
    EXPECT_FALSE(QFileInfo::exists(target));
}

TEST_F(video_player_test, a_playlist_whose_entry_builds_a_media_pipeline_never_reaches_the_back_end)
{
    // The command checks the address it is given, which here is the list's, not its entry's. The
    // player hands the back-end that one address and nothing the list names: the back-end takes
    // the list for a file it cannot play, and no entry, pipeline or clip, is ever played.
    REQUIRE_CLIP();
    struct playlist_case {
        const char* file;
        const char* text;  // %1: the entry
    };
    const playlist_case cases[] = {
        {"list.m3u", "#EXTM3U\n%1\n"},
        {"plain.m3u", "%1\n"},
        {"list.pls", "[playlist]\nFile1=%1\nNumberOfEntries=1\nVersion=2\n"},
    };
    for (const playlist_case& c : cases) {
        const QString target = scratch.filePath(QStringLiteral("written-by-") + QString::fromLatin1(c.file));
        const QString entry =
            QStringLiteral("gst-pipeline: videotestsrc num-buffers=1 ! filesink location=%1").arg(target);
        const QString list = scratch.filePath(QString::fromLatin1(c.file));
        QFile file(list);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QString::fromLatin1(c.text).arg(entry).toUtf8());
        file.close();

        videoplayer* p = nullptr;
        ASSERT_TRUE(run(QStringLiteral("play \"%1\"").arg(list), &p)) << c.file;
        ASSERT_NE(p, nullptr) << c.file;
        QMediaPlayer* player = player_of(p);
        // Entries a back-end took from the list would come later, each as the current media.
        QStringList handed;
        QObject::connect(player, &QMediaPlayer::currentMediaChanged, &view,
                         [&](const QMediaContent& m) { handed.append(m.request().url().toString()); });
        ASSERT_TRUE(
            wait_until([&] { return player->error() != QMediaPlayer::NoError || QFileInfo::exists(target); }, 60000))
            << c.file << ": " << state_text(p).toStdString();
        EXPECT_FALSE(QFileInfo::exists(target)) << c.file;
        EXPECT_TRUE(handed.isEmpty()) << c.file << ": " << handed.join(QStringLiteral(" | ")).toStdString();
        EXPECT_EQ(player->currentMedia().request().url(), QUrl::fromLocalFile(list)) << c.file;
        EXPECT_EQ(state_text(p), player->errorString()) << c.file;
        QPointer<videoplayer> closing = p;
        key(p, Qt::Key_Escape);
        EXPECT_TRUE(gone(closing)) << c.file;
    }
}

TEST_F(video_player_test, a_file_under_home_is_played_from_its_path_and_the_language_change_resets_the_texts)
{
    QTemporaryDir home;
    const QByteArray old_home = qgetenv("HOME");
    qputenv("HOME", home.path().toUtf8());
    // The sound server's client keeps its runtime folder under the home it finds: without this
    // it would make a new one in /tmp that outlives the temporary home.
    const QByteArray old_runtime = qgetenv("PULSE_RUNTIME_PATH");
    qputenv("PULSE_RUNTIME_PATH", QFile::encodeName(home.filePath(QStringLiteral("pulse"))));
    QFile file(home.filePath(QStringLiteral("clip.ogg")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    videoplayer* p = nullptr;
    const bool ran = run(QStringLiteral("play ~/clip.ogg --title=Yard"), &p);
    qputenv("HOME", old_home);
    if (old_runtime.isNull())
        qunsetenv("PULSE_RUNTIME_PATH");
    else
        qputenv("PULSE_RUNTIME_PATH", old_runtime);
    ASSERT_TRUE(ran);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(player_of(p)->media().request().url(), QUrl::fromLocalFile(home.filePath(QStringLiteral("clip.ogg"))));
    EXPECT_EQ(p->windowTitle(), QStringLiteral("Yard"));

    QEvent change(QEvent::LanguageChange);
    QApplication::sendEvent(p, &change);
    EXPECT_EQ(p->windowTitle(), QStringLiteral("Video player"));
    EXPECT_EQ(act(p, "act_pause")->text(), QStringLiteral("Pause"));
    EXPECT_EQ(act(p, "act_autoclose")->text(), QStringLiteral("Autoclose"));
}

TEST_F(video_player_test, the_state_line_shows_in_the_language_chosen_while_the_window_is_open)
{
    const QUrl pipeline(QStringLiteral("gst-pipeline:videotestsrc num-buffers=1 ! fakesink"));
    videoplayer* refused = open(pipeline);
    ASSERT_NE(refused, nullptr);
    choose_language(QStringLiteral("Russian (русский)"));
    EXPECT_EQ(state_text(refused),
              QString::fromUtf8("Не воспроизведено: %1 — это медиаконвейер, а не адрес потока или файла")
                  .arg(pipeline.toString()));
    choose_language(QStringLiteral("English (American English)"));
    EXPECT_EQ(state_text(refused),
              QStringLiteral("Not played: %1 is a media pipeline, not the address of a stream or a file")
                  .arg(pipeline.toString()));
    // Gone before the next window opens, which could take its address.
    const QPointer<videoplayer> closing = refused;
    refused->close();
    ASSERT_TRUE(gone(closing));

    REQUIRE_CLIP();
    videoplayer* p = nullptr;
    ASSERT_TRUE(run(QStringLiteral("play \"%1\" --mute").arg(clip().path), &p));
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(wait_until([&] { return state_text(p) == QStringLiteral("Ended"); }, 60000))
        << state_text(p).toStdString();
    choose_language(QStringLiteral("Russian (русский)"));
    EXPECT_EQ(state_text(p), QString::fromUtf8("Окончено"));
}

TEST_F(video_player_test, players_left_open_are_closed_with_the_windows)
{
    QPointer<videoplayer> first = open(nothing_to_play());
    QPointer<videoplayer> second = open(nothing_to_play());
    ASSERT_FALSE(first.isNull() || second.isNull());
    EXPECT_EQ(open_players(), 2);
    stop_windows();
    EXPECT_TRUE(first.isNull() && second.isNull());
}
