// The console: a window of its own where the user types lines of the command language or Lua,
// loads a script file, saves the lines entered so far, and reads what commands, scripts and
// plug-ins print, with the executing and macro states in its status bar and an animated line
// while a long operation runs. It prints nothing of its own but the echo of a line it is asked
// to echo; what it is given to print is HTML that the caller has made safe, while the lines it
// echoes, the running line and the history are plain text to it, with password arguments
// masked. The output keeps at most the "Console/max_lines" newest fragments, and so many
// entered lines and line idents. GUI thread only.
#pragma once

#include "scripting/script_type.h"
#include "ui/cmd_buffer_controller.h"
#include "ui/cmd_history_controller.h"

#include <QFont>
#include <QHash>
#include <QMainWindow>
#include <QQueue>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <memory>

class QLabel;
class settings_store;
class cmd_output_document;
struct dialogs;
namespace Ui {
class cmdline;
}

class cmdline : public QMainWindow {
    Q_OBJECT

public:
    // The settings store belongs to the core, the dialogs to the front end; both outlive it.
    cmdline(settings_store* settings, const dialogs& modal);
    ~cmdline() override;

    // The most lines the console keeps ("Console/max_lines", a positive number); the log pane
    // keeps as many.
    static int line_limit(const settings_store& settings);

    // How a typed line is shown (password arguments masked); by default with no aliases known.
    void set_line_display(std::function<QString(const QString&)> shown);

    // Appends the HTML fragment, first removing the last one when replace_last.
    void print(const QString& html, bool replace_last);
    // Shows the picture: one that is not a local file is downloaded into a private temporary
    // file, which goes when the console no longer shows it.
    void print_image(const QUrl& url, const std::function<QByteArray(const QUrl&)>& download);
    // Empties the input line, the output and the entered lines.
    void clear();
    // Shows the line as entered and keeps it for "Save script file...".
    void echo_input(const QString& text);
    void set_input(const QString& text);
    // The line entered under the ident, as it may be shown; empty when unknown.
    QString input_line(const QUuid& ident) const;
    void set_mono_font(bool mono);
    // Shows the animated line while the condition holds, processing events meanwhile; removes
    // the last fragment first when replace_last. kind: 0 waiting, 1 spinning, 2 scanning.
    void wait_animated(const std::function<bool()>& condition, const QString& message, bool replace_last, int kind);
    void show_executing(int current, int total, const QString& line);
    void reset_executing();
    void show_macro_playback(bool on, const QString& name);
    void show_macro_recording(bool on, const QString& name);

signals:
    void input(const QUuid& ident, scripting::script_type type, const QString& line);
    void script_requested(const QString& file);

public slots:
    void buffer_updated();
    void history_req();

private slots:
    void on_input_returnPressed();
    void on_act_load_script_file_triggered();
    void on_act_save_script_file_triggered();
    void on_act_copy_output_triggered();
    void on_act_clear_triggered();
    void on_r_vezirozo_toggled(bool checked);
    void on_r_lua_toggled(bool checked);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    enum class macro_state { none, playback, recording };

    void set_script_type(scripting::script_type type);
    // The status bar's labels from the state below, in the interface's language.
    void update_status();
    void remember_ident(const QUuid& ident, const QString& line);

    std::unique_ptr<Ui::cmdline> ui_;
    cmd_history_controller history_;
    cmd_buffer_controller buffer_;
    settings_store* settings_;
    const dialogs& modal_;
    cmd_output_document* output_;
    std::function<QString(const QString&)> shown_;
    int limit_ = cmd_buffer_controller::default_limit;
    QStringList entered_;
    QHash<QUuid, QString> lines_by_ident_;
    QQueue<QUuid> ident_order_;
    QLabel* status_label_ = nullptr;
    QLabel* running_label_ = nullptr;
    QLabel* macro_label_ = nullptr;
    int current_ = 0;
    int total_ = 0;
    macro_state macro_ = macro_state::none;
    QString macro_name_;
    QFont regular_font_;
    QFont mono_font_;
};
