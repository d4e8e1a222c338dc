/*
 * Sends typed lines out as signals and brings printed HTML into the output view. A submitted line
 * goes to the history, is remembered under a fresh ident and leaves through the input signal;
 * echoing it and showing it as running are separate calls. Fragments go to buffer_, whose
 * buffer_updated signal makes the view render them. Raw lines stay in entered_ and
 * lines_by_ident_, both cut to limit_, and pass through shown_ on their way to the output or to
 * input_line's callers. update_status rebuilds the status texts from current_, total_, macro_ and
 * macro_name_.
 */
#include "ui/cmdline.h"

#include "model/program/file_filters.h"
#include "model/program/settings_store.h"
#include "scripting/password_args.h"
#include "ui/cmd_output_document.h"
#include "ui/dialogs.h"
#include "ui_cmdline.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLabel>
#include <QSaveFile>
#include <QTemporaryFile>
#include <QTextDocument>
#include <QThread>
#include <QToolTip>

namespace {

const QString key_script_type = QStringLiteral("Console/script_type");
const QString key_max_lines = QStringLiteral("Console/max_lines");

}  // namespace

// A stored "500" gives 500; a missing value or "abc" leaves ok false, and "-3" fails the sign
// test, so these give the default. The trimming loops rely on the result being positive.
int cmdline::line_limit(const settings_store& settings)
{
    bool ok = false;
    const int limit = settings.value(key_max_lines).toInt(&ok);
    return ok && limit > 0 ? limit : cmd_buffer_controller::default_limit;
}

cmdline::cmdline(settings_store* settings, const dialogs& modal)
    : QMainWindow(nullptr), ui_(std::make_unique<Ui::cmdline>()), settings_(settings), modal_(modal)
{
    // setupUi also connects the on_<object>_<signal> slots by their names, so renaming a slot or a
    // form object cuts the connection with no compile error.
    ui_->setupUi(this);
    shown_ = [](const QString& line) { return scripting::mask_password_args(line); };
    // The lambda reads shown_ at each call, so a function given later to set_line_display serves
    // the history too.
    history_.set_display([this](const QString& line) { return shown_(line); });

    bool ok = false;
    const uint type = settings_->value(key_script_type).toUInt(&ok);
    // Only 0 and 1 are cast to the enum; with any other stored value the radio buttons stay as the
    // form sets them.
    if (ok && type <= 1)
        set_script_type(static_cast<scripting::script_type>(type));
    limit_ = line_limit(*settings_);
    buffer_.set_limit(limit_);

    // The output widget is the document's parent and deletes it. That happens after buffer_, a
    // member, has been destroyed.
    output_ = new cmd_output_document(ui_->output);
    ui_->output->setDocument(output_);
    regular_font_ = ui_->output->font();
    mono_font_ = QFont(QStringLiteral("Monospace"));
    mono_font_.setStyleHint(QFont::Monospace, QFont::PreferDefault);

    status_label_ = new QLabel(this);
    running_label_ = new QLabel(this);
    macro_label_ = new QLabel(this);
    // Lines and macro names come from users and scripts: shown as they are, never as markup.
    for (QLabel* l : {status_label_, running_label_, macro_label_})
        l->setTextFormat(Qt::PlainText);
    ui_->status->addPermanentWidget(status_label_, 1);
    ui_->status->addPermanentWidget(running_label_, 2);
    ui_->status->addPermanentWidget(macro_label_, 1);
    reset_executing();

    // Closing the console, which Escape does too, must not count as closing the application's last
    // window.
    setAttribute(Qt::WA_QuitOnClose, false);
    ui_->input->installEventFilter(&history_);
    connect(&history_, &cmd_history_controller::history_prev, this, &cmdline::history_req);
    connect(&history_, &cmd_history_controller::history_next, this, &cmdline::history_req);
    connect(&buffer_, &cmd_buffer_controller::buffer_updated, this, &cmdline::buffer_updated);
}

cmdline::~cmdline()
{
    // Stopped in the destructor's body, while a buffer_updated signal would still find the whole
    // window to render into.
    buffer_.stop_animation();
}

// The function must not be empty, since it is called without a check. Lines already echoed keep
// their old form, because the buffer got them as finished HTML.
void cmdline::set_line_display(std::function<QString(const QString&)> shown)
{
    shown_ = std::move(shown);
}

void cmdline::print(const QString& html, bool replace_last)
{
    if (replace_last)
        buffer_.remove_last();
    buffer_.append(html);
}

void cmdline::print_image(const QUrl& url, const std::function<QByteArray(const QUrl&)>& download)
{
    // Each picture gets a QObject that travels with its line in the buffer. For a local file it is
    // a bare object whose destruction is the only thing wanted; for a download it is the temporary
    // file itself, which deletes the file as it goes.
    QUrl shown = url;
    std::unique_ptr<QObject> keep;
    if (url.isLocalFile()) {
        keep = std::make_unique<QObject>();
    } else {
        // Readable by the owner alone, and removed once the output no longer shows it.
        auto file = std::make_unique<QTemporaryFile>();
        if (!file->open()) {
            // Both values go into one arg call, so a "%2F" inside the address is not taken for the
            // %2 marker.
            print(QStringLiteral("<div style='color: red;'>%1</div>")
                      .arg(tr("Unable to keep the picture %1: %2")
                               .arg(url.toString(), file->errorString())
                               .toHtmlEscaped()),
                  false);
            return;
        }
        file->write(download(url));
        shown = QUrl::fromLocalFile(file->fileName());
        // Closing flushes the data for the document to read; the file stays on disk until the
        // QTemporaryFile object is destroyed.
        file->close();
        keep = std::move(file);
    }
    // The output forgets the picture when its line has gone.
    connect(keep.get(), &QObject::destroyed, output_, [doc = output_, shown] { doc->forget(shown); });
    buffer_.append(QStringLiteral("<div><img src=\"%1\"></div>").arg(shown.toString().toHtmlEscaped()),
                   std::move(keep));
}

// The history and lines_by_ident_ are left alone, so input_line still answers for lines entered
// before the clearing.
void cmdline::clear()
{
    ui_->input->clear();
    buffer_.clear();
    entered_.clear();
    ui_->output->clear();
    buffer_.render(ui_->output);
}

void cmdline::echo_input(const QString& text)
{
    // The raw text is kept, so a saved script can run again; only the echo below is masked. With a
    // limit of 3, a fourth line drops the first.
    entered_.append(text);
    while (entered_.size() > limit_)
        entered_.removeFirst();
    buffer_.append(
        QStringLiteral("<div><span style='color: gray;'>$</span> <span style='font-weight: bold;'>%1</span></div>")
            .arg(shown_(text).toHtmlEscaped()));
}

void cmdline::set_input(const QString& text)
{
    ui_->input->setText(text);
}

QString cmdline::input_line(const QUuid& ident) const
{
    const auto it = lines_by_ident_.constFind(ident);
    return it == lines_by_ident_.constEnd() ? QString() : shown_(*it);
}

void cmdline::set_mono_font(bool mono)
{
    ui_->output->setFont(mono ? mono_font_ : regular_font_);
}

// The condition is tested before the first sleep, so one that is false at once costs no wait. Each
// round sleeps 100 ms and then handles events, which may call back into this window; the loop ends
// only when those events or another thread make the condition false.
void cmdline::wait_animated(const std::function<bool()>& condition, const QString& message, bool replace_last, int kind)
{
    if (replace_last)
        buffer_.remove_last();
    buffer_.start_animation(message, kind);
    while (condition()) {
        QThread::msleep(100);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    }
    buffer_.stop_animation();
}

void cmdline::show_executing(int current, int total, const QString& line)
{
    current_ = current;
    total_ = total;
    update_status();
    running_label_->setText(shown_(line));
    ui_->input->setStyleSheet(
        QStringLiteral("QLineEdit { background: rgb(255, 255, 230); selection-background-color: rgb(100, 80, 50); }"));
}

void cmdline::reset_executing()
{
    current_ = 0;
    total_ = 0;
    update_status();
    running_label_->clear();
    ui_->input->setStyleSheet(QString());
}

void cmdline::update_status()
{
    if (status_label_ == nullptr)
        return;
    // Both numbers at zero mean idle; 0 of 5 still reads as executing.
    if (current_ != 0 || total_ != 0)
        status_label_->setText(tr("Executing: %1 / %2").arg(current_).arg(total_));
    else
        status_label_->setText(tr("Ready"));
    switch (macro_) {
    case macro_state::none:
        macro_label_->clear();
        break;
    case macro_state::playback:
        macro_label_->setText(tr("Macro playback: %1").arg(macro_name_));
        break;
    case macro_state::recording:
        macro_label_->setText(tr("Recording macro: %1").arg(macro_name_));
        break;
    }
}

// Playback and recording share one state: the latest call wins, and switching either off clears
// the label whichever was shown.
void cmdline::show_macro_playback(bool on, const QString& name)
{
    macro_ = on ? macro_state::playback : macro_state::none;
    macro_name_ = name;
    update_status();
}

void cmdline::show_macro_recording(bool on, const QString& name)
{
    macro_ = on ? macro_state::recording : macro_state::none;
    macro_name_ = name;
    update_status();
}

void cmdline::buffer_updated()
{
    buffer_.render(ui_->output);
}

void cmdline::history_req()
{
    ui_->input->setText(history_.current());
    // A tool tip takes text that looks like markup as markup: it is given markup that shows
    // the text as it is.
    QToolTip::showText(ui_->input->mapToGlobal(QPoint(0, 10)),
                       Qt::convertFromPlainText(history_.position_text(), Qt::WhiteSpaceNoWrap), ui_->input, QRect(),
                       2000);
}

// The hash has no order, so ident_order_ holds the idents by age and must change together with it.
// An ident must be new: one queued twice would lose its line when its first entry is dequeued.
void cmdline::remember_ident(const QUuid& ident, const QString& line)
{
    lines_by_ident_.insert(ident, line);
    ident_order_.enqueue(ident);
    while (ident_order_.size() > limit_)
        lines_by_ident_.remove(ident_order_.dequeue());
}

void cmdline::on_input_returnPressed()
{
    const QString text = ui_->input->text().trimmed();
    // Cleared before the signal, so that text a receiver puts in with set_input is not wiped
    // afterwards.
    ui_->input->clear();
    if (text.isEmpty())
        return;
    history_.add(text);
    const QUuid ident = QUuid::createUuid();
    // Remembered before the signal, so a receiver can already ask input_line for this ident.
    remember_ident(ident, text);
    emit input(ident,
               ui_->r_vezirozo->isChecked() ? scripting::script_type::command_language : scripting::script_type::lua,
               text);
}

void cmdline::on_act_load_script_file_triggered()
{
    const QString path = modal_.open_file(
        this, tr("Select script file"), file_filters(filter_all_scripts | filter_tavrine_scripts | filter_lua_scripts));
    if (!path.isEmpty())
        emit script_requested(path);
}

void cmdline::on_act_save_script_file_triggered()
{
    const QString path =
        modal_.save_file(this, tr("Saving script file"), file_filters(filter_tavrine_scripts), QString());
    if (path.isEmpty())
        return;
    // Written beside and put in place at the end: a failed write leaves the old file whole.
    QSaveFile file(path);
    bool secrets = false;
    bool ok = file.open(QIODevice::WriteOnly | QIODevice::Text);
    if (ok) {
        for (const QString& line : entered_) {
            // A line that masking changes is taken to hold a password; once one is found, the rest
            // are not tested.
            secrets = secrets || shown_(line) != line;
            file.write(line.toUtf8());
            file.write("\n");
        }
        // A script that holds a password is the owner's alone.
        if (secrets)
            ok = file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        // The permissions are set before commit puts the file under its final name. commit also
        // fails if an earlier write did, so the writes above need no checks of their own; without
        // a commit the temporary file is dropped.
        ok = ok && file.commit();
    }
    if (!ok)
        modal_.message(this, front_end::box::critical, tr("Script saving error"),
                       tr("Unable to save script %1:\n%2").arg(path, file.errorString()));
}

void cmdline::on_act_copy_output_triggered()
{
    QApplication::clipboard()->setText(ui_->output->toPlainText());
}

void cmdline::on_act_clear_triggered()
{
    clear();
}

void cmdline::on_r_vezirozo_toggled(bool checked)
{
    if (checked)
        set_script_type(scripting::script_type::command_language);
}

void cmdline::on_r_lua_toggled(bool checked)
{
    if (checked)
        set_script_type(scripting::script_type::lua);
}

// setChecked emits toggled, whose slot calls this method again. The second call stores the same
// value and finds the button already checked, so no further signal comes and the recursion ends
// there.
void cmdline::set_script_type(scripting::script_type type)
{
    settings_->setValue(key_script_type, static_cast<uint>(type));
    if (type == scripting::script_type::lua)
        ui_->r_lua->setChecked(true);
    else
        ui_->r_vezirozo->setChecked(true);
}

void cmdline::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    if (key == Qt::Key_Escape || key == Qt::Key_F4) {
        close();
        return;
    }
    // The modifiers must be Ctrl alone: Ctrl+Shift+L goes on to the base class.
    if (event->modifiers() == Qt::ControlModifier) {
        if (key == Qt::Key_L) {
            set_script_type(scripting::script_type::lua);
            return;
        }
        if (key == Qt::Key_B) {
            set_script_type(scripting::script_type::command_language);
            return;
        }
        if (key == Qt::Key_G) {
            set_script_type(ui_->r_vezirozo->isChecked() ? scripting::script_type::lua
                                                         : scripting::script_type::command_language);
            return;
        }
    }
    QMainWindow::keyPressEvent(event);
}

void cmdline::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    ui_->input->setFocus();
}

void cmdline::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange) {
        ui_->retranslateUi(this);
        // retranslateUi knows only the form's own widgets; the labels made in the constructor need
        // their texts built again.
        update_status();
    }
    QMainWindow::changeEvent(event);
}
