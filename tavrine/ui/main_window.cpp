/*
 * Ties the form to the rest of the program: user commands leave as signals, and calls from outside
 * change the menus, toolbars and status bar. The constructor goes from the form through the menus
 * and the saved layout to the script toolbar's widgets, and later steps use what earlier ones
 * made. The offline flag and the maker of the last status message are kept so that a language
 * change can build their texts again. A close asks the quit check, saves the layout and then
 * reports itself; the Quit action asks the same check but only emits its signal.
 */
#include "ui/main_window.h"

#include "model/program/settings_store.h"
#include "model/table/main_model.h"
#include "scripting/actions_db.h"
#include "ui/actions_menu.h"
#include "ui/dialogs.h"
#include "ui/dynwidgets_controller.h"
#include "ui/options_menu.h"

#include "ui_main_window.h"

#include <QCloseEvent>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QTextDocument>
#include <QTimer>
#include <QToolBar>

namespace {

const QString group_window = QStringLiteral("Window");
const QString key_geometry = QStringLiteral("geometry");
const QString key_state = QStringLiteral("state");

}  // namespace

main_window::main_window(settings_store* settings, scripting::actions_db* quick_actions, const dialogs& modal)
    : QMainWindow(nullptr), event::listener(QStringLiteral("main_window")), settings_(settings),
      quick_actions_(quick_actions), modal_(modal), ui_(std::make_unique<Ui::main_window>())
{
    // setupUi also connects slots named on_object_signal to the form's objects, which is why the
    // on_act_ slots have no connect here. Renaming such a slot or its action breaks the link
    // without a compile error.
    ui_->setupUi(this);

    offline_indicator_ = new QLabel(ui_->statusbar);
    offline_indicator_->setMinimumHeight(16);
    // A permanent widget stays in view while the bar shows a message; an ordinary one would be
    // hidden by it.
    ui_->statusbar->addPermanentWidget(offline_indicator_, 0);

    set_up_log_pane();
    ui_->table_data->horizontalHeader()->setSectionsMovable(true);
    // Rows come in the order they were added: no column shows a sort arrow until one is clicked.
    ui_->table_data->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);

    context_menu_ = new QMenu(ui_->table_data);
    context_menu_->addAction(ui_->act_edit);
    context_menu_->addAction(ui_->act_copy_status);

    actions_menu_ = std::make_unique<dynmenu::actions_menu>(ui_->menu_actions, settings_);
    options_menu_ = std::make_unique<dynmenu::options_menu>(ui_->menu_options, settings_);
    connect(actions_menu_.get(), &dynmenu::menu_prototype::menu_executed, this, &main_window::menu_actions_triggered);
    connect(options_menu_.get(), &dynmenu::menu_prototype::menu_executed, this, &main_window::menu_options_triggered);
    actions_menu_->create();
    options_menu_->create();
    actions_menu_->retranslate();
    options_menu_->retranslate();
    actions_menu_->restore_visibility();
    options_menu_->restore_visibility();

    // Hidden before restoreState, so this is only the default: a saved state that had one of these
    // toolbars showing brings it back. Hiding them afterwards would override what the user left.
    ui_->fastbar->hide();
    ui_->scriptbar->hide();

    settings_->beginGroup(group_window);
    // The state is stored as hex text, the reverse of what closeEvent writes. With nothing stored
    // the array is empty, and the restore calls fail without changing the window.
    restoreGeometry(QByteArray::fromHex(settings_->value(key_geometry).toByteArray()));
    restoreState(QByteArray::fromHex(settings_->value(key_state).toByteArray()), 0);
    settings_->endGroup();

    restore_log_pane();

    widgets_ = std::make_unique<dynwidgets::controller>(ui_->scriptbar);
    connect(widgets_.get(), &dynwidgets::controller::button_clicked, this,
            &main_window::scripting_toolbar_button_clicked);
    connect(quick_actions_, &scripting::actions_db::actions_altered, this, &main_window::s_actions_db_actions_altered);
}

// The controller's widgets live on the form's toolbar: it goes first.
main_window::~main_window()
{
    widgets_.reset();
}

void main_window::subscribe(const QStringList& events, event::handler* target)
{
    event::listener::subscribe(events, target);
    widgets_->subscribe({}, target);
}

void main_window::on_event(const QString&, const QStringList&, const QString&, const QString&) { }

void main_window::show_status_message(const scripting::status_text& text)
{
    // A run's start and end ask for a message per device, thousands in one turn.
    if (status_shown_this_turn_) {
        // For messages A, B and C in one turn, A shows at once, B waits here and C replaces it, so
        // the bar paints twice, not three times.
        pending_status_ = text;
        status_waiting_ = true;
        return;
    }
    status_shown_this_turn_ = true;
    show_status(text);
    // A zero timer fires once the loop comes round again. With the window as its context, the call
    // is dropped if the window is destroyed first.
    QTimer::singleShot(0, this, [this] {
        status_shown_this_turn_ = false;
        if (status_waiting_) {
            status_waiting_ = false;
            show_status(pending_status_);
        }
    });
}

void main_window::show_status(const scripting::status_text& text)
{
    // The maker is kept beside its text: changeEvent calls it again for the new language and
    // compares the text to learn whether the bar still shows this message.
    status_text_ = text;
    status_shown_ = text();
    ui_->statusbar->showMessage(status_shown_, 0);
}

void main_window::set_offline(bool offline)
{
    offline_ = offline;
    // The plus binds tighter than the conditional, so image and text together form the offline
    // branch. The label reads this as markup because of the image, hence the escaping of the
    // translated text.
    offline_indicator_->setText(offline ? QStringLiteral("<img style='vertical-align: middle;' src=':/icn/offline'> ") +
                                        tr("Offline mode").toHtmlEscaped()
                                        : QString());
}

void main_window::set_task_actions_disabled(bool disabled)
{
    // Beyond the actions that change the list, the two that write firmware stay off during a
    // run: behind a running update they would queue a second flash of the same devices.
    for (QAction* a : {ui_->act_import, ui_->act_run, ui_->act_fetch_only, ui_->act_add, ui_->act_edit, ui_->act_delete,
                       ui_->act_clear, ui_->act_force_update, ui_->act_apply_pack})
        a->setEnabled(!disabled);
}

void main_window::set_actions_menu_visible(bool visible)
{
    // The menu's entry in the menu bar is its menuAction; showing the menu itself would pop it up.
    ui_->menu_actions->menuAction()->setVisible(visible);
}

void main_window::set_options_menu_visible(bool visible)
{
    ui_->menu_options->menuAction()->setVisible(visible);
}

void main_window::set_toolbar_visible(const QString& toolbar, bool visible)
{
    if (toolbar == QLatin1String("main"))
        ui_->toolBar->setVisible(visible);
    else if (toolbar == QLatin1String("actions"))
        ui_->fastbar->setVisible(visible);
}

void main_window::rebuild_script_toolbar()
{
    ui_->scriptbar->clear();
    for (const scripting::actions_db::toolbar_entry& e : quick_actions_->toolbar_entries()) {
        if (e.separator) {
            ui_->scriptbar->addSeparator();
            continue;
        }
        QAction* a = ui_->scriptbar->addAction(QIcon(e.icon), e.text);
        // s_script_action_triggered reads the uuid back from here to tell which entry was clicked.
        a->setData(e.uuid);
        // A tool tip shows markup as such; a title is the user's text, shown as typed.
        QString title = e.text;
        // In an action's text a doubled ampersand stands for a literal one, but a tool tip has no
        // such rule: "R&&D" must become "R&D" here.
        title.replace(QStringLiteral("&&"), QStringLiteral("&"));
        a->setToolTip(Qt::convertFromPlainText(title, Qt::WhiteSpaceNormal));
        connect(a, &QAction::triggered, this, &main_window::s_script_action_triggered);
    }
    // clear() took every action off the toolbar, including those that stand for embedded widgets,
    // so the controller has its turn after the quick actions are in.
    widgets_->rebuild();
}

void main_window::create_toolbar_widgets(const QString& toolbar, const QStringList& args,
                                         const QMap<QString, QString>& properties)
{
    if (toolbar == QLatin1String("scripting"))
        widgets_->create(args, properties);
}

void main_window::remove_toolbar_widget(const QString& toolbar, const QString& name)
{
    if (toolbar == QLatin1String("scripting"))
        widgets_->remove(name);
}

void main_window::update_toolbar_widget(const QString& toolbar, const QString& name,
                                        const QMap<QString, QString>& properties)
{
    if (toolbar == QLatin1String("scripting"))
        widgets_->update(name, properties);
}

front_end::widget_property main_window::toolbar_widget_property(const QString& toolbar, const QString& name,
                                                                const QString& property) const
{
    if (toolbar != QLatin1String("scripting"))
        return {};
    return widgets_->get_property(name, property);
}

void main_window::set_quit_check(std::function<quit_answer(bool closing)> may_quit)
{
    may_quit_ = std::move(may_quit);
}

void main_window::closeEvent(QCloseEvent* event)
{
    // Closing the last window quits the program.
    const quit_answer answer = may_quit_ ? may_quit_(true) : quit_answer::quit;
    if (answer != quit_answer::quit) {
        event->ignore();
        // The program is asked to end while the window stays: nothing is saved and closed() is not
        // emitted. A later close comes through here and asks the check again.
        if (answer == quit_answer::quit_keeping_window)
            emit quit();
        return;
    }
    // Reached only when the close is accepted. Everything is saved before closed() is emitted, so
    // whoever handles that signal finds the settings already written.
    settings_->beginGroup(group_window);
    settings_->setValue(key_geometry, QString::fromLatin1(saveGeometry().toHex()));
    settings_->setValue(key_state, QString::fromLatin1(saveState(0).toHex()));
    settings_->endGroup();
    save_columns();
    save_log_pane();
    actions_menu_->save_visibility();
    options_menu_->save_visibility();
    QMainWindow::closeEvent(event);
    emit closed();
}

void main_window::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange) {
        ui_->retranslateUi(this);
        actions_menu_->retranslate();
        options_menu_->retranslate();
        // The indicator's text is made, not taken from the form; so is a message the bar still
        // shows.
        set_offline(offline_);
        // Before the first message there is no maker to call, so that is tested first. If the bar
        // has since been cleared or shows another text, the old message is not brought back.
        if (status_text_ && ui_->statusbar->currentMessage() == status_shown_)
            show_status(status_text_);
    }
    QMainWindow::changeEvent(event);
}

void main_window::on_act_quit_triggered()
{
    // Only stay holds the signal back; both other answers emit it, since this path does not close
    // the window itself.
    if (may_quit_ && may_quit_(false) == quit_answer::stay)
        return;
    emit quit();
}

void main_window::on_act_scan_triggered()
{
    emit scan();
}

void main_window::on_act_errors_triggered()
{
    emit error_list();
}

void main_window::on_act_settings_triggered()
{
    emit settings();
}

void main_window::on_act_lang_triggered()
{
    emit lang();
}

void main_window::on_act_cmdline_triggered()
{
    emit cmdline();
}

void main_window::on_act_run_tasks_triggered()
{
    // The flags are no_add, fetch_only and force_update, in that order. This action sets the
    // first, Run sets none, and the next two slots set the second and third. The ident list is
    // empty in all four.
    emit run_list(true, false, false, {});
}

void main_window::on_act_run_triggered()
{
    emit run_list(false, false, false, {});
}

void main_window::on_act_fetch_only_triggered()
{
    emit run_list(false, true, false, {});
}

void main_window::on_act_force_update_triggered()
{
    emit run_list(false, false, true, {});
}

void main_window::on_act_clear_triggered()
{
    emit clear_list();
}

void main_window::on_act_add_triggered()
{
    emit add_element();
}

void main_window::on_act_select_all_triggered()
{
    emit selection_request(model_structures::selection_type::all);
}

void main_window::on_act_select_inverted_triggered()
{
    emit selection_request(model_structures::selection_type::inverted);
}

void main_window::on_act_select_none_triggered()
{
    emit selection_request(model_structures::selection_type::none);
}

void main_window::on_act_apply_pack_triggered()
{
    emit apply_pack();
}

void main_window::on_act_help_triggered()
{
    emit help();
}

void main_window::on_act_about_triggered()
{
    emit about();
}

void main_window::scripting_toolbar_button_clicked(const QString& action)
{
    emit script_toolbar_btn(action);
}

void main_window::menu_actions_triggered(const QVariant& cmd, const QVariantList& args, bool)
{
    // The number in the variant becomes the command; a variant that does not convert gives 0. The
    // options menu differs: its commands travel as strings, along with the checked state.
    emit action_menu_executed(static_cast<scripting::commands>(cmd.toUInt()), args);
}

void main_window::menu_options_triggered(const QVariant& cmd, const QVariantList& args, bool checked)
{
    emit option_menu_executed(cmd.toString(), args, checked);
}

void main_window::s_script_action_triggered()
{
    // sender() is known only while a signal is being delivered. Called directly, the slot finds no
    // action and emits nothing.
    if (const auto* a = qobject_cast<QAction*>(sender()))
        emit script_toolbar_action(a->data().toString());
}

void main_window::s_actions_db_actions_altered()
{
    // isHidden() tells whether the toolbar itself was hidden, whereas isVisible() would also be
    // false while the window is not yet shown. The toolbar is only ever brought up here, not
    // hidden again when the entries are gone.
    if (ui_->scriptbar->isHidden())
        ui_->scriptbar->show();
}
