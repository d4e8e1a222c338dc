// Window mode's start: the splash screen's steps and drawing, the main window shown, and the
// usage warning asked once, remembered, or refused.
#include "ui_fixture.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

namespace {

using ui_test::window_fixture;

using start_up_test = window_fixture;

// A front end whose splash steps are noted as they are shown.
class noting_front_end : public window_front_end {
public:
    using window_front_end::window_front_end;
    // The base runs first, so the label read here is the one the splash now shows. Step 7 of 13
    // with "Interface" is noted as "Loading: Interface 7/13".
    void show_progress(const QString& text, quint64 step, quint64 total) override
    {
        window_front_end::show_progress(text, step, total);
        noted.append(QStringLiteral("%1 %2/%3").arg(splash_screen()->label()).arg(step).arg(total));
    }
    QStringList noted;
};

}  // namespace

TEST_F(start_up_test, the_splash_counts_the_steps_and_the_main_window_is_shown_then_the_warning_is_asked)
{
    auto noting = std::make_unique<noting_front_end>(script.make());
    // Ownership moves to windows on the next line. The plain pointer keeps access to noted, and is
    // good only as long as windows holds this front end.
    noting_front_end* n = noting.get();
    windows = std::move(noting);
    // The core is put together by hand here so that the noting front end is the one in use. It has
    // to be attached before operate() starts reporting steps to it.
    c = std::make_unique<core>(QStringLiteral("0123456789abcdef0123456789abcdef"), folders(),
                               installation_data::of_program(folders()));
    windows->attach(*c);
    script.remember = true;
    ASSERT_TRUE(c->operate(core::window_mode, true, windows.get()));
    // No cache file yet: "Creating cache" and "Loading cache" each add a step to the eleven.
    EXPECT_EQ(
        n->noted,
        (QStringList{"Loading: Loading plugins 1/11", "Loading: Starting plugins 2/11", "Loading: Service client 3/11",
                     "Loading: Lua runtime 4/11", "Loading: Creating cache 5/12", "Loading: Loading cache 6/13",
                     "Loading: Interface 7/13", "Loading: Actions 8/13", "Loading: Actions toolbar 9/13",
                     "Loading: Menu 10/13", "Loading: Events 11/13", "Loading: Script autorun 12/13", "Done 13/13"}));
    EXPECT_TRUE(windows->main()->isVisible());
    EXPECT_EQ(script.of(QStringLiteral("run usage_warning")).size(), 1);
    // The acceptance is stored because script.remember has the box ticked. The second start below
    // depends on this value.
    EXPECT_TRUE(settings().value(QStringLiteral("usage_warning_accepted")).toBool());
    // The splash closes over the main window once it is up.
    EXPECT_TRUE(test_support::wait_until([&] { return !windows->splash_screen()->isVisible(); }));

    // The next start has the cache (12 steps) and asks nothing.
    stop_windows();
    // Clears the first start's question from the record, so that the check for no usage_warning at
    // the end speaks of the second start alone.
    script.calls.clear();
    auto again = std::make_unique<noting_front_end>(script.make());
    // The first front end is about to be replaced, so n must move to the new one before it is read
    // again.
    n = again.get();
    windows = std::move(again);
    c = std::make_unique<core>(QStringLiteral("0123456789abcdef0123456789abcdef"), folders(),
                               installation_data::of_program(folders()));
    windows->attach(*c);
    ASSERT_TRUE(c->operate(core::window_mode, true, windows.get()));
    // Twelve is the eleven fixed steps plus "Loading cache". "Creating cache" adds nothing now, as
    // the first start left a cache file.
    EXPECT_EQ(n->noted.last(), QStringLiteral("Done 12/12"));
    EXPECT_TRUE(script.of(QStringLiteral("run usage_warning")).isEmpty());
}

TEST_F(start_up_test, the_warning_accepted_without_its_box_ticked_is_asked_again)
{
    script.remember = false;
    ASSERT_TRUE(start_windows());
    // contains() is stricter than reading the value: not even a stored false may be left behind.
    EXPECT_FALSE(settings().contains(QStringLiteral("usage_warning_accepted")));
    stop_windows();
    ASSERT_TRUE(start_windows());
    // The record of calls is not cleared between the starts, so two means one question in each.
    EXPECT_EQ(script.of(QStringLiteral("run usage_warning")).size(), 2);
}

TEST_F(start_up_test, a_refused_warning_stops_the_start)
{
    // The scripted answer to the dialog is a refusal, which must make start_windows() report
    // failure.
    script.dialog_result = QDialog::Rejected;
    EXPECT_FALSE(start_windows());
    // The default of false lets a missing key pass as well as a stored refusal.
    EXPECT_FALSE(settings().value(QStringLiteral("usage_warning_accepted"), false).toBool());
}

TEST_F(start_up_test, the_usage_warning_form_has_its_texts_and_buttons)
{
    usage_warning d(nullptr);
    EXPECT_EQ(d.objectName(), QStringLiteral("usage_warning"));
    EXPECT_EQ(d.windowTitle(), QStringLiteral("Warning"));
    EXPECT_EQ(d.size(), QSize(400, 300));
    EXPECT_EQ(d.findChild<QLabel*>(QStringLiteral("l_header"))->text(), QStringLiteral("Attention!"));
    // Just the beginning of the text is pinned, so the rest of the wording may change without
    // breaking the test.
    EXPECT_TRUE(d.findChild<QLabel*>(QStringLiteral("l_text"))
                    ->text()
                    .startsWith(QStringLiteral("If the device is working properly, then a firmware update is not "
                                               "required!\n\nDo not turn off the power")));
    auto* check = d.findChild<QCheckBox*>(QStringLiteral("check"));
    EXPECT_EQ(check->text(), QStringLiteral("Do not show this again"));
    EXPECT_FALSE(d.dont_show_again());
    check->setChecked(true);
    EXPECT_TRUE(d.dont_show_again());
    // Close and closing the window refuse; OK accepts.
    d.reject();
    // The dialog was never shown: reject() and accept() set the result directly, and the later
    // call replaces the earlier one.
    EXPECT_EQ(d.result(), QDialog::Rejected);
    d.accept();
    EXPECT_EQ(d.result(), QDialog::Accepted);
}

namespace {

QImage painted(splash& s)
{
    // A format without alpha on a filled background gives each pixel a definite colour, which the
    // tests compare exactly.
    QImage image(s.size(), QImage::Format_RGB32);
    image.fill(Qt::black);
    s.render(&image);
    return image;
}

}  // namespace

TEST(splash, draws_the_bar_filled_to_the_step_with_its_percentage_and_label)
{
    splash s;
    // The pixel positions below are worked out from this size, so a different one makes them
    // meaningless and ends the test.
    ASSERT_EQ(s.size(), QSize(480, 320));
    s.show_progress(QStringLiteral("Interface"), 7, 12);
    EXPECT_EQ(s.label(), QStringLiteral("Loading: Interface"));
    const QImage image = painted(s);
    const int y = 320 - 70 + 3;
    // int(7 / 12 * 460) = 268 pixels filled from x 10.
    EXPECT_EQ(QColor(image.pixel(10 + 266, y)), QColor(50, 150, 255));
    // The filled part covers x 10 to 277. The probe at 276 lies just inside it and this one at 280
    // just outside, so an error of a few pixels in the width shows up.
    EXPECT_EQ(QColor(image.pixel(10 + 270, y)), QColor(25, 75, 127));

    s.show_progress(QStringLiteral("Done"), 12, 12);
    EXPECT_EQ(s.label(), QStringLiteral("Done"));
    EXPECT_FLOAT_EQ(s.fraction(), 1.0f);
    // A full bar of 460 pixels from x 10 ends at 469, so 466 is filled only when the bar is
    // practically complete.
    EXPECT_EQ(QColor(painted(s).pixel(466, y)), QColor(50, 150, 255));
}

TEST(splash, a_total_of_zero_draws_an_empty_bar)
{
    splash s;
    // Zero of zero has no quotient, so the fraction must come out as 0 rather than as
    // not-a-number. Even x 12, close to the bar's left end, then has the unfilled colour.
    s.show_progress(QStringLiteral("Interface"), 0, 0);
    EXPECT_FLOAT_EQ(s.fraction(), 0.0f);
    EXPECT_EQ(QColor(painted(s).pixel(12, 320 - 70 + 3)), QColor(25, 75, 127));
    // A step past its total fills the bar and no more.
    s.show_progress(QStringLiteral("Extra"), 14, 13);
    // 14 / 13 is about 1.08 and is held to 1.
    EXPECT_FLOAT_EQ(s.fraction(), 1.0f);
}
