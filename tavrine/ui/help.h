// The help window: the command reference, the Lua reference and the help's own settings page,
// HTML resources in two languages with a shared style sheet. Links of the scheme "special"
// change a help setting or hand a command on (cmd_clicked); nothing navigates. GUI thread only.
#pragma once

#include <QDialog>
#include <QMap>
#include <QString>

#include <memory>

class settings_store;
class QTreeWidgetItem;
class QUrl;

namespace Ui {
class help;
}

// The whole file or resource as UTF-8 text, up to a first zero byte; empty when it cannot be
// opened.
QString read_text_file(const QString& path);
// The text with every "%%name%%" (case-sensitive) replaced by the value.
QString fill_field(const QString& text, const QString& name, const QString& value);

class help : public QDialog {
    Q_OBJECT

public:
    // The settings store holds "Help/locale_override" and "Help/execute_commands"; not owned,
    // it outlives the window.
    explicit help(settings_store* settings);
    ~help() override;

signals:
    // A command link: the command, and whether the user wants commands run (true) or only put
    // into the console's input line (false).
    void cmd_clicked(const QString& cmd, bool execute);

protected:
    void changeEvent(QEvent* event) override;

private slots:
    void on_index_itemActivated(QTreeWidgetItem* item, int column);
    void on_doc_anchorClicked(const QUrl& url);
    void on_search_textEdited(const QString& text);
    void on_search_returnPressed();

private:
    using filler = QString (help::*)(const QString&) const;

    void add_index_item(uint id, uint parent_id);
    void retranslate_index();
    void load_settings();
    void show_page(uint id);
    void load_help_page(const QString& path);
    void load_settings_page();
    QString read_page(const QString& path, filler fill);
    QString page_locale() const;
    QString fill_settings_page(const QString& text) const;
    void find_from_top(const QString& text);
    void find_next(const QString& text);

    std::unique_ptr<Ui::help> ui_;
    settings_store* settings_;
    QString locale_override_;
    bool execute_commands_ = false;
    QString styles_;
    bool styles_read_ = false;
    int current_page_ = -1;
    QMap<uint, QTreeWidgetItem*> index_items_;
};
