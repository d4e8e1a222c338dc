#include "ui/task_edit.h"

#include "ui/dialogs.h"

#include "ui_task_edit.h"

#include <QHostAddress>
#include <QPair>
#include <QStringList>

#include <algorithm>

namespace {

// The address with its last octet moved on by n, at most to 255 when capped; (steps taken, new
// text). Uncapped, a move past 255 gives (0, empty text). The other octets never change.
QPair<unsigned, QString> advance_last_octet(const QString& address, unsigned n, bool capped)
{
    QStringList parts = address.split(QLatin1Char('.'));
    const unsigned last = parts.value(3).toUInt();
    const unsigned sum = last + n;
    if (!capped && sum >= 256)
        return {0, QString()};
    const unsigned v = std::min(sum, 255u);
    if (parts.size() > 3)
        parts[3] = QString::number(v);
    return {v - last, parts.join(QLatin1Char('.'))};
}

}  // namespace

task_edit::task_edit(const dialogs& modal) : QDialog(nullptr), ui_(std::make_unique<Ui::task_edit>()), modal_(modal)
{
    ui_->setupUi(this);
    ui_->f_port->setValue(endpoint::default_port);
    set_multiple(false);
}

task_edit::~task_edit() = default;

void task_edit::reset()
{
    ui_->f_name->clear();
    ui_->f_address->clear();
    ui_->f_user->clear();
    ui_->f_password->clear();
    ui_->f_port->setValue(endpoint::default_port);
    keep_password_ = false;
    password_encrypted_ = false;
    stored_password_.clear();
    edited_ident_.clear();
    edited_ = endpoint();
    show_kept_password(false);
}

void task_edit::set_endpoint(const QString& ident, const endpoint& e)
{
    edited_ident_ = ident;
    edited_ = e;
    ui_->f_name->setText(e.name);
    ui_->f_address->setText(e.host);
    ui_->f_port->setValue(e.port);
    ui_->f_user->setText(e.user);
    // The field stays empty: what is stored is kept unless the user types a new password.
    ui_->f_password->clear();
    stored_password_ = e.password;
    password_encrypted_ = e.password_encrypted;
    keep_password_ = true;
    show_kept_password(!e.password.isEmpty());
}

void task_edit::show_kept_password(bool kept)
{
    QFont font = ui_->f_password->font();
    font.setItalic(kept);
    ui_->f_password->setFont(font);
    if (!kept)
        ui_->f_password->setPlaceholderText(QString());
    else
        ui_->f_password->setPlaceholderText(password_encrypted_ ? tr("Encrypted") : tr("Unchanged"));
}

void task_edit::set_title()
{
    setWindowTitle(adding_ ? tr("Add task") : tr("Edit task"));
}

void task_edit::set_mode(bool adding)
{
    adding_ = adding;
    set_title();
    for (QWidget* w : {static_cast<QWidget*>(ui_->f_num_devices), static_cast<QWidget*>(ui_->l_add_mode),
                       static_cast<QWidget*>(ui_->l_range), static_cast<QWidget*>(ui_->o_add_multi),
                       static_cast<QWidget*>(ui_->o_add_single)})
        w->setVisible(adding);
    ui_->o_add_single->setChecked(true);
    set_multiple(false);
    ui_->f_num_devices->setValue(1);
    ui_->f_address->setFocus();
    show();
}

void task_edit::on_f_password_textEdited(const QString&)
{
    if (!keep_password_)
        return;
    // From now on the field's text is the password.
    keep_password_ = false;
    password_encrypted_ = false;
    show_kept_password(false);
}

void task_edit::on_o_add_single_clicked(bool checked)
{
    set_multiple(!checked);
}

void task_edit::on_o_add_multi_clicked(bool checked)
{
    set_multiple(checked);
}

void task_edit::set_multiple(bool on)
{
    ui_->f_num_devices->setEnabled(on);
    // Only while adding: the "Add:" row is hidden when editing.
    ui_->l_range->setVisible(on && adding_);
    multiple_ = on;
    if (on)
        update_range();
}

void task_edit::on_f_address_textEdited(const QString&)
{
    if (multiple_)
        update_range();
}

void task_edit::on_f_num_devices_valueChanged(int)
{
    if (multiple_)
        update_range();
}

void task_edit::update_range()
{
    const QString host = ui_->f_address->text();
    const unsigned n = static_cast<unsigned>(ui_->f_num_devices->value());
    QHostAddress address;
    const bool valid = host.count(QLatin1Char('.')) == 3 && address.setAddress(host) &&
        address.protocol() == QAbstractSocket::IPv4Protocol;
    if (!valid) {
        ui_->l_range->setText(QStringLiteral("<span style='color: red;'>%1</span>").arg(tr("Invalid")));
        range_first_.clear();
        range_last_.clear();
        range_count_ = 0;
        return;
    }
    // The run counts from the address as it is contacted: "1.2.3.010" is 1.2.3.8 to the
    // network, and "010" + 1 is not its neighbour.
    range_first_ = address.toString();
    const QPair<unsigned, QString> last = advance_last_octet(range_first_, n - 1, true);
    range_last_ = last.second;
    range_count_ = last.first + 1;
    ui_->l_range->setText(QStringLiteral("%1 \u2014 %2").arg(range_first_, range_last_));
}

QString task_edit::run_refusal() const
{
    if (range_count_ == 0)
        return tr("\"%1\" is not an IPv4 address. A run of devices starts at one, such as 192.168.1.10. "
                  "Nothing was added.")
            .arg(ui_->f_address->text());
    const int wanted = ui_->f_num_devices->value();
    if (static_cast<unsigned>(wanted) > range_count_)
        return tr("A run of %1 devices from %2 would pass %3: only %4 addresses fit. Lower the number of devices "
                  "or choose another first address. Nothing was added.")
            .arg(QString::number(wanted), range_first_, range_last_, QString::number(range_count_));
    return QString();
}

endpoint task_edit::make_endpoint(const QString& host) const
{
    // A new device is of the default kind and has no MAC until it is identified.
    endpoint e;
    e.mtype = 0;
    if (!adding_) {
        e.mac = edited_.mac;
        e.mtype = edited_.mtype;
    }
    e.name = ui_->f_name->text();
    e.host = host;
    e.port = static_cast<std::uint16_t>(ui_->f_port->value());
    e.user = ui_->f_user->text();
    e.password = keep_password_ ? stored_password_ : ui_->f_password->text();
    e.password_encrypted = keep_password_ && password_encrypted_;
    return e;
}

QList<endpoint> task_edit::collect_endpoints() const
{
    QList<endpoint> out;
    if (!multiple_) {
        out.append(make_endpoint(ui_->f_address->text()));
        return out;
    }
    for (unsigned i = 0; i < range_count_; ++i)
        out.append(make_endpoint(advance_last_octet(range_first_, i, false).second));
    return out;
}

void task_edit::on_buttonBox_accepted()
{
    if (adding_ && multiple_) {
        const QString refusal = run_refusal();
        if (!refusal.isEmpty()) {
            // The dialog stays open with what was typed, to be corrected.
            modal_.message(this, front_end::box::warning, tr("Multiple devices"), refusal);
            return;
        }
    }
    const QList<endpoint> endpoints = collect_endpoints();
    accept();
    if (adding_)
        emit added(endpoints);
    else
        emit edited(edited_ident_, endpoints.value(0));
}

void task_edit::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange) {
        ui_->retranslateUi(this);
        // The form's texts are back to its own; the mode's title, the run and the password's
        // placeholder follow the new language too.
        if (isVisible())
            set_title();
        if (multiple_)
            update_range();
        if (keep_password_)
            show_kept_password(!stored_password_.isEmpty());
    }
    QDialog::changeEvent(event);
}
