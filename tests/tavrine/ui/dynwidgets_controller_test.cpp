// The script toolbar's widgets on a real toolbar: declared, changed, read, removed and made
// again after a refill, with the events "widget_changed" delivered by a real event handler.
#include "key_typing.h"
#include "scripting/event_handler.h"
#include "scripting/event_listener.h"
#include "ui/dynwidgets_controller.h"

#include <QPointer>
#include <QLabel>
#include <QLineEdit>
#include <QMutex>
#include <QMutexLocker>
#include <QSpinBox>
#include <QToolBar>
#include <QToolButton>
#include <QWidgetAction>
#include <gtest/gtest.h>

#include <memory>

using props = QMap<QString, QString>;

namespace {

// Collects the events the handler delivers, on the handler's thread.
class event_log : public event::listener {
public:
    event_log() : event::listener(QStringLiteral("test")) { }

    // Joins the name and the arguments with spaces, as in "widget_changed t value". An event
    // without arguments keeps the space after its name, so the marker is logged as "flushed ", the
    // form events() looks for.
    void on_event(const QString& name, const QStringList& args, const QString&, const QString&) override
    {
        QMutexLocker lock(&mutex_);
        seen_.append(name + QLatin1Char(' ') + args.join(QLatin1Char(' ')));
    }

    QStringList seen() const
    {
        // The list is returned by value, made while the lock is held, so the caller can walk
        // through it while the handler's thread appends more.
        QMutexLocker lock(&mutex_);
        return seen_;
    }

private:
    // Mutable because seen() is const and still has to lock it.
    mutable QMutex mutex_;
    QStringList seen_;
};

class dynwidgets_controller_test : public ::testing::Test {
protected:
    // Registration, attachment and subscription are done before launch(), so the log is in place
    // when delivery starts. The marker event is attached here for every test, while widget events
    // are attached by watch() for the names a test gives.
    dynwidgets_controller_test()
    {
        handler.register_listener(QStringLiteral("widget_changed"), &log);
        handler.register_listener(QStringLiteral("flushed"), &log);
        handler.attach(QStringLiteral("flushed"), {}, QStringLiteral("macro"), QStringLiteral("none"));
        controller->subscribe({}, &handler);
        handler.launch();
    }

    // The events delivered so far: a marker posted after them comes back last, so waiting for
    // it needs no timing.
    QStringList events()
    {
        handler.post(QStringLiteral("flushed"), {});
        // The log is never emptied, so the second call has to wait for two markers, the third for
        // three.
        const int marker = ++flushes;
        // The marker's arrival is the only way out of this loop, so it depends on "flushed" being
        // registered and attached in the constructor.
        for (;;) {
            const QStringList seen = log.seen();
            // Equality is enough: markers are posted only by this method, one per call, and each
            // call waits for its own before it returns.
            if (seen.count(QStringLiteral("flushed ")) == marker) {
                QStringList out;
                for (const QString& e : seen)
                    if (e != QLatin1String("flushed "))
                        out.append(e);
                // The result covers the whole test so far, not just the time since the previous
                // call.
                return out;
            }
            QThread::yieldCurrentThread();
        }
    }

    // Every event of these widgets and properties reaches the log.
    void watch(const QStringList& names)
    {
        // Makes one attachment for each pair of widget and property, so two names give twelve. A
        // test has to call this before the changes whose events it expects.
        for (const QString& n : names)
            for (const char* p : {"label", "action", "enable", "value", "min", "max"})
                handler.attach(QStringLiteral("widget_changed"), {n, QString::fromLatin1(p)}, QStringLiteral("macro"),
                               QStringLiteral("none"));
    }

    // The declared widgets of the kind on the toolbar, in order.
    template <typename T>
    QList<T*> shown() const
    {
        // Plain actions, separators and widgets of another type fail one of the casts and are left
        // out. The pointers hold only until the widget is removed or the toolbar refilled; after
        // that, call this again.
        QList<T*> out;
        for (QAction* a : bar.actions())
            if (auto* wrapper = qobject_cast<QWidgetAction*>(a))
                if (auto* w = qobject_cast<T*>(wrapper->defaultWidget()))
                    out.append(w);
        return out;
    }

    // The toolbar's entries in order, by the kind of Qt object each shows.
    QStringList entries() const
    {
        QStringList out;
        // A separator or a plain action has no wrapped widget, so w is null and each cast of it
        // gives null. That is how an ordinary toolbar action reaches the last branch.
        for (QAction* a : bar.actions()) {
            auto* wrapper = qobject_cast<QWidgetAction*>(a);
            QWidget* w = wrapper != nullptr ? wrapper->defaultWidget() : nullptr;
            if (a->isSeparator())
                out.append(QStringLiteral("separator"));
            else if (auto* b = qobject_cast<QToolButton*>(w))
                out.append(QStringLiteral("button ") + b->text());
            else if (auto* l = qobject_cast<QLabel*>(w))
                out.append(QStringLiteral("label ") + l->text());
            else if (auto* s = qobject_cast<QSpinBox*>(w))
                out.append(QStringLiteral("numeric %1 %2..%3").arg(s->value()).arg(s->minimum()).arg(s->maximum()));
            else if (auto* t = qobject_cast<QLineEdit*>(w))
                out.append(QStringLiteral("text ") + t->text());
            else
                out.append(QStringLiteral("action ") + a->text());
        }
        return out;
    }

    QString value(const QString& name, const QString& property) const
    {
        const front_end::widget_property p = controller->get_property(name, property);
        return p.found ? p.value : QStringLiteral("<none>");
    }

    // Members are destroyed in reverse order: the handler goes before the log it delivers to, and
    // the controller before the toolbar it was given.
    QToolBar bar;
    std::unique_ptr<dynwidgets::controller> controller = std::make_unique<dynwidgets::controller>(&bar);
    event_log log;
    event::handler handler;
    int flushes = 0;
};

}  // namespace

TEST_F(dynwidgets_controller_test, each_type_is_declared_with_the_properties_it_keeps)
{
    controller->create({"b"}, {{"type", "button"}, {"label", "Go"}, {"action", "macro:go"}, {"value", "x"}});
    controller->create({"l"}, {{"type", "label"}, {"value", "Ready"}, {"label", "dropped"}});
    controller->create({"n"}, {{"type", "numeric"}, {"min", "10"}, {"max", "20"}, {"value", "15"}});
    controller->create({"s"}, {{"type", "separator"}});
    controller->create({"t"}, {{"type", "text"}, {"value", "abc"}});
    EXPECT_EQ(entries(), (QStringList{"button Go", "label Ready", "numeric 15 10..20", "separator", "text abc"}));
    // A button's value is its label; the "x" given as its value is dropped. In the same way the
    // label widget ignores "label" and shows its value.
    EXPECT_EQ(value("b", "value"), "Go");
    EXPECT_EQ(value("b", "action"), "macro:go");
    EXPECT_EQ(value("l", "value"), "Ready");
    EXPECT_EQ(value("n", "value"), "15");
    EXPECT_EQ(value("n", "min"), "10");
    EXPECT_EQ(value("n", "max"), "20");
    EXPECT_EQ(value("t", "value"), "abc");
    EXPECT_EQ(value("s", "value"), "<none>");
    // Declaring raises no event.
    watch({"b", "l", "n", "s", "t"});
    EXPECT_TRUE(events().isEmpty());
}

TEST_F(dynwidgets_controller_test, declarations_that_do_not_fit_change_nothing)
{
    // The first declaration of a name wins, even when the second asks for another type. The others
    // fail for a missing type, a type in the wrong case, an unknown type and an empty name list.
    controller->create({"w"}, {{"type", "label"}, {"value", "first"}});
    controller->create({"w"}, {{"type", "text"}, {"value", "second"}});
    controller->create({"x"}, {{"value", "no type"}});
    controller->create({"y"}, {{"type", "Label"}});
    controller->create({"z"}, {{"type", "slider"}});
    controller->create({}, {{"type", "label"}});
    EXPECT_EQ(entries(), QStringList{"label first"});
}

TEST_F(dynwidgets_controller_test, a_numeric_value_is_held_within_its_range)
{
    controller->create({"n"}, {{"type", "numeric"}, {"min", "10"}, {"max", "20"}, {"value", "50"}});
    // "five" is no number, so the spin box keeps its default range of 0 to 99 and -3 is raised to
    // 0.
    controller->create({"m"}, {{"type", "numeric"}, {"min", "five"}, {"value", "-3"}});
    EXPECT_EQ(entries(), (QStringList{"numeric 20 10..20", "numeric 0 0..99"}));
    // The declared text is kept as it was written even though the spin box could not use it. A
    // maximum that was not declared is not found, although the spin box has one of 99.
    EXPECT_EQ(value("m", "min"), "five");
    EXPECT_EQ(value("m", "max"), "<none>");
}

TEST_F(dynwidgets_controller_test, a_button_reports_its_action_and_one_without_action_nothing)
{
    controller->create({"go"}, {{"type", "button"}, {"label", "Go"}, {"action", "macro:go"}});
    controller->create({"mute"}, {{"type", "button"}, {"label", "Mute"}});
    QStringList clicked;
    QObject::connect(controller.get(), &dynwidgets::controller::button_clicked,
                     [&clicked](const QString& action) { clicked.append(action); });
    // Both buttons are clicked, so the single entry expected in the list also shows that the one
    // without an action emits nothing.
    for (QToolButton* b : shown<QToolButton>())
        b->click();
    EXPECT_EQ(clicked, QStringList{"macro:go"});
    EXPECT_EQ(value("mute", "value"), "Mute");
    EXPECT_EQ(value("mute", "action"), "<none>");
}

TEST_F(dynwidgets_controller_test, updates_change_what_the_kind_allows_and_raise_one_event_each)
{
    watch({"b", "l", "s", "t", "n"});
    controller->create({"b"}, {{"type", "button"}, {"label", "Go"}});
    controller->create({"l"}, {{"type", "label"}});
    controller->create({"s"}, {{"type", "separator"}});
    // A button takes a new label and action, but its value cannot be set this way and raises no
    // event.
    controller->update("b", {{"label", "Stop"}, {"action", "macro:stop"}, {"value", "skipped"}});
    controller->update("l", {{"value", "Done"}, {"label", "ignored"}, {"action", "ignored"}});
    controller->update("s", {{"value", "skipped"}, {"enable", "no"}});
    controller->update("nobody", {{"value", "1"}});
    EXPECT_EQ(entries(), (QStringList{"button Stop", "label Done", "separator"}));
    EXPECT_EQ(value("b", "action"), "macro:stop");
    // The separator is the third entry. It has no widget of its own, so being disabled shows on
    // its action.
    EXPECT_FALSE(bar.actions().at(2)->isEnabled());
    // The events of one update come in alphabetical order of the properties, action before label,
    // although the call names the label first. Skipped properties and the unknown widget add none.
    EXPECT_EQ(events(),
              (QStringList{"widget_changed b action", "widget_changed b label", "widget_changed l value",
                           "widget_changed s enable"}));
}

TEST_F(dynwidgets_controller_test, enable_with_an_unreadable_word_changes_nothing_and_raises_nothing)
{
    watch({"t"});
    controller->create({"t"}, {{"type", "text"}});
    // A word that is neither a yes nor a no leaves the state alone, so the only event expected at
    // the end comes from "false".
    controller->update("t", {{"enable", "perhaps"}});
    EXPECT_TRUE(shown<QLineEdit>().first()->isEnabled());
    controller->update("t", {{"enable", "false"}});
    EXPECT_FALSE(shown<QLineEdit>().first()->isEnabled());
    EXPECT_EQ(events(), QStringList{"widget_changed t enable"});
}

TEST_F(dynwidgets_controller_test, a_changed_value_raises_the_event_from_the_widget_and_from_the_update)
{
    watch({"t", "n"});
    controller->create({"t"}, {{"type", "text"}, {"value", "a"}});
    controller->create({"n"}, {{"type", "numeric"}, {"value", "3"}});
    controller->update("t", {{"value", "b"}});
    // -7 is below the default minimum and becomes 0. That still differs from the 3 set before, so
    // the spin box reports a change of its own; it would stay silent if it already held 0.
    controller->update("n", {{"value", "-7"}});
    EXPECT_EQ(value("t", "value"), "b");
    EXPECT_EQ(value("n", "value"), "0");
    // Each update gives two events: one from the widget's own change signal and one from the
    // update itself.
    EXPECT_EQ(events(),
              (QStringList{"widget_changed t value", "widget_changed t value", "widget_changed n value",
                           "widget_changed n value"}));
}

TEST_F(dynwidgets_controller_test, a_users_edit_is_kept_and_raises_the_event)
{
    watch({"t", "n"});
    controller->create({"t"}, {{"type", "text"}});
    controller->create({"n"}, {{"type", "numeric"}, {"max", "50"}});
    type_text(shown<QLineEdit>().first(), "hi");
    shown<QSpinBox>().first()->stepUp();
    EXPECT_EQ(value("t", "value"), "hi");
    EXPECT_EQ(value("n", "value"), "1");
    // Typing raises one event for each character, so "hi" gives two, and the step from 0 to 1
    // gives one. No update is involved, so nothing is doubled.
    EXPECT_EQ(events(), (QStringList{"widget_changed t value", "widget_changed t value", "widget_changed n value"}));
}

TEST_F(dynwidgets_controller_test, properties_that_do_not_exist_are_not_found)
{
    controller->create({"l"}, {{"type", "label"}, {"value", "x"}});
    controller->create({"t"}, {{"type", "text"}});
    EXPECT_EQ(value("l", "min"), "<none>");
    EXPECT_EQ(value("t", "action"), "<none>");
    EXPECT_EQ(value("t", "colour"), "<none>");
    EXPECT_EQ(value("nobody", "value"), "<none>");
    // Read directly, because value() would hide what a result that was not found carries: an empty
    // string.
    EXPECT_EQ(controller->get_property("nobody", "value").value, QString());
}

TEST_F(dynwidgets_controller_test, a_removed_widget_leaves_the_toolbar_and_its_name_is_free)
{
    controller->create({"a"}, {{"type", "label"}, {"value", "A"}});
    controller->create({"b"}, {{"type", "separator"}});
    controller->create({"c"}, {{"type", "text"}, {"value", "C"}});
    controller->remove("a");
    controller->remove("b");
    controller->remove("nobody");
    EXPECT_EQ(entries(), QStringList{"text C"});
    // No events are processed in between, so the label must be deleted at once and not merely
    // hidden or left for later deletion.
    EXPECT_TRUE(bar.findChildren<QLabel*>().isEmpty());
    EXPECT_EQ(bar.findChildren<QWidgetAction*>(QString(), Qt::FindDirectChildrenOnly).size(), 1);
    // The freed name can be used for another type, and the new widget goes to the end, not to the
    // old place.
    controller->create({"a"}, {{"type", "button"}, {"label", "A again"}});
    EXPECT_EQ(entries(), (QStringList{"text C", "button A again"}));
}

TEST_F(dynwidgets_controller_test, a_refill_brings_the_widgets_back_in_order_with_their_last_values_enabled)
{
    controller->create({"b"}, {{"type", "button"}, {"label", "Go"}});
    controller->create({"s"}, {{"type", "separator"}});
    controller->create({"t"}, {{"type", "text"}, {"value", "old"}});
    controller->create({"n"}, {{"type", "numeric"}, {"min", "1"}, {"max", "9"}});
    // The typed text follows the declared one, giving "old+typed". It reaches the controller only
    // through the field, so the refill shows whether user edits are kept.
    type_text(shown<QLineEdit>().first(), "+typed");
    controller->update("n", {{"value", "4"}, {"enable", "off"}});
    controller->update("b", {{"label", "Stop"}});
    // A QPointer becomes null when its object is destroyed, which lets the test see whether the
    // refills deleted the first field.
    const QPointer<QLineEdit> first_field = shown<QLineEdit>().first();

    // Three rounds make leftovers add up: if each refill left its three widget actions behind, the
    // count at the end would be far above 3.
    for (int refill = 0; refill < 3; ++refill) {
        // What the main window does: clear, add the quick actions, then rebuild.
        bar.clear();
        bar.addAction(QStringLiteral("quick"));
        controller->rebuild();
    }
    EXPECT_EQ(entries(), (QStringList{"action quick", "button Stop", "separator", "text old+typed", "numeric 4 1..9"}));
    // The "off" set before the refills is not carried over: values and labels survive a rebuild,
    // the enabled state does not.
    EXPECT_TRUE(shown<QSpinBox>().first()->isEnabled());
    // The objects of earlier refills are gone, not kept hidden beside the toolbar.
    EXPECT_TRUE(first_field.isNull());
    // Three for the button, the text field and the numeric field; the separator is no
    // QWidgetAction.
    EXPECT_EQ(bar.findChildren<QWidgetAction*>(QString(), Qt::FindDirectChildrenOnly).size(), 3);
}

TEST_F(dynwidgets_controller_test, script_texts_are_shown_as_text_never_as_markup)
{
    // With QLabel's default automatic format this string would be taken for rich text, its tags
    // would vanish from view and the image would be looked up.
    const QString markup = QStringLiteral("<b>bold</b> & <img src='x'>");
    controller->create({"l"}, {{"type", "label"}, {"value", markup}});
    controller->create({"b"}, {{"type", "button"}, {"label", "Save & quit"}});
    QLabel* label = shown<QLabel>().first();
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_EQ(label->text(), markup);
    // The format is checked again after an update, since a changed text must not bring the
    // automatic detection back.
    controller->update("l", {{"value", "<i>x</i>"}});
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    // "&" is shown, not taken as a shortcut mark, and reads back as the script set it.
    EXPECT_EQ(shown<QToolButton>().first()->text(), "Save && quit");
    EXPECT_EQ(value("b", "value"), "Save & quit");
}
