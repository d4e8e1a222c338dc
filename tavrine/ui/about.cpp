/*
 * Fills a dialog with the version, the platform, the program's capabilities and the plugins that
 * the scripting interface reports. The constructor sets up the form and calls fill, which writes
 * the labels and rebuilds both tables. A language change runs fill again, so it must be repeatable
 * and starts each table from zero rows.
 */
#include "ui/about.h"

#include "model/program/capabilities.h"
#include "scripting/sapi_interface.h"
#include "ui/dialogs.h"

#include "ui_about.h"

#include <QFileInfo>
#include <QTableWidgetItem>

namespace {

const QString build_stamp = QStringLiteral("05.11.2024 06:57");

// The table takes ownership of the items, so callers create them with new and do not delete them.
void append_row(QTableWidget* table, const QList<QTableWidgetItem*>& cells)
{
    const int row = table->rowCount();
    table->insertRow(row);
    for (int column = 0; column < cells.size(); ++column)
        table->setItem(row, column, cells.at(column));
}

}  // namespace

about::about(plugins::sapi_interface* api, const program_folders& folders, const dialogs& modal)
    : QDialog(nullptr), ui_(std::make_unique<Ui::about>()), api_(api), folders_(folders), modal_(modal)
{
    ui_->setupUi(this);
    // Links are handed to modal_ instead of being opened by the label itself.
    connect(ui_->l_copyright, &QLabel::linkActivated, this,
            [this](const QString& link) { modal_.open_url(QUrl(link)); });
    fill();
}

// Defined here because unique_ptr needs the complete Ui::about to delete it.
about::~about() = default;

void about::fill()
{
    // The label holds markup, so the version is escaped to keep its characters from being read as
    // tags.
    ui_->l_version->setText(QStringLiteral("%1: <span style='font-weight: bold;'>%2</span> (%3)")
                                .arg(tr("Version"), version_text().toHtmlEscaped(), build_stamp));
    ui_->l_platform->setText(QStringLiteral("%1: %2").arg(tr("Platform"), platform_text()));
    ui_->label->setText(QStringLiteral("<p style='font-style:italic;'>%1</p><p>%2</p>")
                            .arg(tr("Experimental edition"),
                                 tr("Designed for batch updating the firmware for IP cameras and video recorders of "
                                    "the Korbel company.")));

    // Removing the rows keeps the column headers that the form defines.
    ui_->list_caps->clearContents();
    ui_->list_caps->setRowCount(0);
    const QVariantMap caps = capabilities();
    for (auto it = caps.cbegin(); it != caps.cend(); ++it) {
        // Booleans become translated words; other values use QVariant's own text, which is empty
        // for types it cannot convert.
        const QVariant& value = it.value();
        const QString text =
            value.type() == QVariant::Bool ? (value.toBool() ? tr("yes") : tr("no")) : value.toString();
        append_row(ui_->list_caps, {new QTableWidgetItem(it.key()), new QTableWidgetItem(text)});
    }

    ui_->list_plugins->clearContents();
    ui_->list_plugins->setRowCount(0);
    const bool portable = folders_.portable();
    for (const QMap<QString, QVariant>& plugin : api_->sapi_plugins()) {
        const QString path = plugin.value(QStringLiteral("filename")).toString();
        const QString name = QFileInfo(path).fileName();
        auto* file = new QTableWidgetItem(name);
        // In portable mode the tooltip repeats the file name instead of showing the full path.
        file->setToolTip(portable ? name : path);
        QString status = plugin.value(QStringLiteral("status")).toString();
        // The first character may be touched only when there is one; "loaded" becomes "Loaded".
        if (!status.isEmpty())
            status[0] = status.at(0).toUpper();
        append_row(ui_->list_plugins,
                   {new QTableWidgetItem(plugin.value(QStringLiteral("ident")).toString()), file,
                    new QTableWidgetItem(status)});
    }
}

void about::changeEvent(QEvent* event)
{
    // retranslateUi puts the form's own texts back, so fill has to follow it to restore the
    // computed labels and translate the yes and no cells.
    if (event->type() == QEvent::LanguageChange) {
        ui_->retranslateUi(this);
        fill();
    }
    QDialog::changeEvent(event);
}
