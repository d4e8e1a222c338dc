/*
 * Shows help pages picked from an index, in the reader's language, and acts on the links inside
 * them. Each index item carries a page id; show_page turns it into a resource path, and read_page
 * finds the text for the locale, fills in its fields and puts in the style sheet. Links come back
 * through on_doc_anchorClicked, which stores a setting and redraws the settings page, or emits a
 * command. current_page_ remembers the last id so that a language change can load that page again.
 */
#include "ui/help.h"

#include "model/program/languages.h"
#include "model/program/settings_store.h"

#include "ui_help.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QLocale>
#include <QTextCursor>
#include <QTreeWidgetItem>
#include <QUrl>

// The pages live in a static library: their registration must be asked for, and from outside
// any namespace.
static void init_help_resources()
{
    Q_INIT_RESOURCE(help_pages);
}

namespace {

// Page ids, carried by the index items.
enum page_id : uint {
    scripting_heading = 0,
    command_reference = 1,
    lua_reference = 2,
    settings_page = 65535,
};

const QString key_locale_override = QStringLiteral("Help/locale_override");
const QString key_execute_commands = QStringLiteral("Help/execute_commands");

const QString page_cmd_reference = QStringLiteral(":/docs/cmd_reference");
const QString page_lua_reference = QStringLiteral(":/docs/lua_reference");
const QString page_settings = QStringLiteral(":/docs/settings_page");
const QString style_sheet = QStringLiteral(":/help/styles");
const QString fallback_locale = QStringLiteral("en_US");

const QString link_scheme = QStringLiteral("special");
const QString action_set_lang = QStringLiteral("set_lang");
const QString action_execute_commands = QStringLiteral("execute_commands");
const QString action_command = QStringLiteral("tq_command");

// How long the "Loading..." banner may let pending events run before the page replaces it.
constexpr int banner_events_ms = 100;

}  // namespace

QString read_text_file(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray data = file.readAll();
    const int zero = data.indexOf('\0');
    if (zero >= 0)
        data.truncate(zero);
    return QString::fromUtf8(data);
}

QString fill_field(const QString& text, const QString& name, const QString& value)
{
    // arg replaces only the "%1" in the middle, so the name "locale_state" gives the pattern
    // "%%locale_state%%". The copy is needed because replace works in place.
    return QString(text).replace(QStringLiteral("%%%1%%").arg(name), value, Qt::CaseSensitive);
}

help::help(settings_store* settings) : QDialog(nullptr), ui_(std::make_unique<Ui::help>()), settings_(settings)
{
    init_help_resources();
    ui_->setupUi(this);
    ui_->splitter->setStretchFactor(0, 1);
    ui_->splitter->setStretchFactor(1, 2);
    // A heading goes in before its children, because add_index_item looks the parent up among the
    // items already added.
    add_index_item(scripting_heading, scripting_heading);
    add_index_item(command_reference, scripting_heading);
    add_index_item(lua_reference, scripting_heading);
    add_index_item(settings_page, settings_page);
    retranslate_index();
    ui_->index->expandAll();
    load_settings();
}

help::~help() = default;

void help::add_index_item(uint id, uint parent_id)
{
    // An item named as its own parent goes to the top level, and so does one whose parent is not
    // in the map yet.
    QTreeWidgetItem* parent = parent_id == id ? nullptr : index_items_.value(parent_id);
    auto* item = parent != nullptr ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(ui_->index);
    item->setData(0, Qt::UserRole, id);
    index_items_.insert(id, item);
}

void help::retranslate_index()
{
    index_items_.value(scripting_heading)->setText(0, tr("Scripting"));
    index_items_.value(command_reference)->setText(0, tr("Built-in commands"));
    index_items_.value(lua_reference)->setText(0, tr("Lua reference"));
    index_items_.value(settings_page)->setText(0, tr("Settings"));
    // Nothing has been shown while this is -1, as in the constructor, so no page is loaded then.
    if (current_page_ != -1)
        show_page(static_cast<uint>(current_page_));
}

void help::load_settings()
{
    locale_override_ = settings_->value(key_locale_override, QString()).toString();
    execute_commands_ = settings_->value(key_execute_commands, false).toBool();
}

void help::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange) {
        ui_->retranslateUi(this);
        retranslate_index();
        return;
    }
    QDialog::changeEvent(event);
}

void help::on_index_itemActivated(QTreeWidgetItem* item, int)
{
    if (item != nullptr)
        show_page(item->data(0, Qt::UserRole).toUInt());
}

void help::show_page(uint id)
{
    // Read again for each page, so a change made in the store since the last one takes effect.
    load_settings();
    switch (id) {
    case command_reference:
        load_help_page(page_cmd_reference);
        break;
    case lua_reference:
        load_help_page(page_lua_reference);
        break;
    case settings_page:
        load_settings_page();
        break;
    default:
        break;
    }
    current_page_ = static_cast<int>(id);
}

void help::load_help_page(const QString& path)
{
    ui_->doc->setHtml(QStringLiteral("<h1 style='color: green; text-align: center;'>%1</h1>").arg(tr("Loading...")));
    // Gives the banner a chance to be painted; otherwise the page would replace it before the
    // event loop ran again.
    QCoreApplication::processEvents(QEventLoop::AllEvents, banner_events_ms);
    ui_->doc->setHtml(read_page(path, nullptr));
}

void help::load_settings_page()
{
    ui_->doc->setHtml(read_page(page_settings, &help::fill_settings_page));
}

// The locale chosen in the help comes first; without one, ui_language_or decides, given the
// system's locale name.
QString help::page_locale() const
{
    if (!locale_override_.isEmpty())
        return locale_override_;
    return ui_language_or(QLocale::system().name());
}

QString help::read_page(const QString& path, filler fill)
{
    const QString locale = page_locale();
    // The locale is the resource's suffix: the command reference in the fallback locale is
    // ":/docs/cmd_reference.en_US".
    QString text = read_text_file(QStringLiteral("%1.%2").arg(path, locale));
    // A page that is missing and one that is empty look alike here; both lead to the fallback,
    // unless that was the one just read.
    if (text.isEmpty()) {
        if (locale == fallback_locale)
            return {};
        text = read_text_file(QStringLiteral("%1.%2").arg(path, fallback_locale));
    }
    // The flag, not the text, records the attempt, so a sheet that came back empty is not read
    // again for every page.
    if (!styles_read_) {
        styles_ = read_text_file(style_sheet);
        styles_read_ = true;
    }
    if (fill != nullptr)
        text = (this->*fill)(text);
    return text.replace(QStringLiteral("%%%"), styles_, Qt::CaseSensitive);
}

QString help::fill_settings_page(const QString& text) const
{
    // The override comes from the settings file, which a person may have edited: it is shown
    // as text, never as markup.
    QString page = fill_field(text, QStringLiteral("locale_state"),
                              locale_override_.isEmpty() ? tr("default") : locale_override_.toHtmlEscaped());
    // The first two fields describe the switch to the other state, the last one the present state:
    // with commands enabled they read "0", "disable" and "enabled".
    page =
        fill_field(page, QStringLiteral("cmd_exec_act"), execute_commands_ ? QStringLiteral("0") : QStringLiteral("1"));
    page = fill_field(page, QStringLiteral("cmd_exec_txt"), execute_commands_ ? tr("disable") : tr("enable"));
    return fill_field(page, QStringLiteral("cmd_exec_state"), execute_commands_ ? tr("enabled") : tr("disabled"));
}

void help::on_doc_anchorClicked(const QUrl& url)
{
    if (url.scheme() != link_scheme)
        return;
    // The link's authority names the action and the first part of its path is the argument;
    // further parts are ignored, and a link without an argument does nothing.
    const QStringList parts = url.path(QUrl::FullyDecoded).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return;
    const QString& argument = parts.first();
    const QString action = url.authority();
    if (action == action_set_lang) {
        // "default" is stored as an empty override, which page_locale takes as no choice made.
        locale_override_ = argument == QLatin1String("default") ? QString() : argument;
        settings_->setValue(key_locale_override, locale_override_);
        // Drawn from the members just changed, so the page shows the new state and language at
        // once.
        load_settings_page();
    } else if (action == action_execute_commands) {
        // Text that is not a number reads as 0 and so turns the setting off.
        execute_commands_ = argument.toUInt(nullptr, 10) != 0;
        settings_->setValue(key_execute_commands, execute_commands_);
        load_settings_page();
    } else if (action == action_command) {
        emit cmd_clicked(argument, execute_commands_);
    }
}

void help::on_search_textEdited(const QString& text)
{
    // Each edit searches from the top again, so a longer text can still match where the shorter
    // one did; Return moves on from there.
    find_from_top(text);
}

void help::on_search_returnPressed()
{
    find_next(ui_->search->text());
}

void help::find_from_top(const QString& text)
{
    // find starts at the cursor, so the cursor has to go back first.
    ui_->doc->moveCursor(QTextCursor::Start);
    ui_->doc->find(text);
}

void help::find_next(const QString& text)
{
    // Wraps round: after the last match the search begins again at the top. With no match at all,
    // the cursor stays at the start.
    if (!ui_->doc->find(text))
        find_from_top(text);
}
