/*
 * Keeps a record of each control declared on a toolbar, together with the Qt object that shows it
 * now. create checks a declaration, has build make the object and files the record in widgets_
 * under a fresh key; order_ holds the same keys in order of declaration, so the two must change
 * together. Callers reach a record by name and Qt signals reach it by sender; both ways write a
 * new value back to the record and raise the change event. rebuild makes the objects again from
 * those stored texts.
 */
#include "ui/dynwidgets_controller.h"

#include "scripting/sapi.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QToolBar>
#include <QToolButton>
#include <QUuid>
#include <QWidgetAction>

#include <climits>

namespace dynwidgets {

namespace {

const QString changed_event = QStringLiteral("widget_changed");
const QString p_action = QStringLiteral("action");
const QString p_enable = QStringLiteral("enable");
const QString p_label = QStringLiteral("label");
const QString p_max = QStringLiteral("max");
const QString p_min = QStringLiteral("min");
const QString p_value = QStringLiteral("value");

// The type names that declare each kind and the properties a declaration keeps.
struct kind_entry {
    widget_kind kind;
    const char* type;
    // Names missing from this list are dropped at creation: a numeric declared with "label" and
    // "max" keeps only "max".
    QStringList kept;
};

// The table is built once, on the first call, and lives until the program ends, so the pointers
// kind_of_type returns into it stay valid.
const QVector<kind_entry>& kinds()
{
    static const QVector<kind_entry> table = {
        {widget_kind::button, "button", {p_action, p_label}},
        {widget_kind::label, "label", {p_value}},
        {widget_kind::numeric, "numeric", {p_max, p_min, p_value}},
        {widget_kind::separator, "separator", {}},
        {widget_kind::text, "text", {p_value}},
    };
    return table;
}

// The match is exact and case-sensitive; null means an unknown type, which create must test before
// using the entry.
const kind_entry* kind_of_type(const QString& type)
{
    for (const kind_entry& k : kinds())
        if (type == QLatin1String(k.type))
            return &k;
    return nullptr;
}

}  // namespace

controller::controller(QToolBar* toolbar) : event::listener(QStringLiteral("dynwidgets_controller")), toolbar_(toolbar)
{
}

controller::~controller() = default;

// A plain scan, since records are filed by generated key. The empty string can mean "none" because
// a key is the text of a UUID and so has characters.
QString controller::key_of(const QString& name) const
{
    for (auto it = widgets_.cbegin(); it != widgets_.cend(); ++it)
        if (it->name == name)
            return it.key();
    return QString();
}

QString controller::key_of(const QObject* widget) const
{
    for (auto it = widgets_.cbegin(); it != widgets_.cend(); ++it)
        if (it->widget == widget)
            return it.key();
    return QString();
}

void controller::create(const QStringList& args, const QMap<QString, QString>& properties)
{
    if (args.isEmpty() || !properties.contains(QStringLiteral("type")))
        return;
    const QString& name = args.first();
    // Names must stay unique: key_of stops at the first match, so a second record of the same name
    // could not be reached.
    if (!key_of(name).isEmpty())
        return;
    const kind_entry* kind = kind_of_type(properties.value(QStringLiteral("type")));
    if (kind == nullptr)
        return;
    widget_desc desc;
    desc.name = name;
    desc.kind = kind->kind;
    for (const QString& p : kind->kept)
        if (properties.contains(p))
            desc.properties.insert(p, properties.value(p));
    // build comes before the insert because it fills in desc.widget, and the map stores a copy of
    // desc as it is then.
    build(desc);
    QString key;
    do
        key = QUuid::createUuid().toString();
    while (order_.contains(key));
    widgets_.insert(key, desc);
    order_.append(key);
}

// Starting texts are set before the signals are connected, so neither create nor rebuild raises a
// change event for them.
void controller::build(widget_desc& desc)
{
    const QMap<QString, QString>& p = desc.properties;
    switch (desc.kind) {
    case widget_kind::button: {
        auto* button = new QToolButton;
        // A script's "&" is shown, not taken as a shortcut mark.
        if (p.contains(p_label))
            button->setText(QString(p.value(p_label)).replace(QLatin1Char('&'), QLatin1String("&&")));
        // The toolbar takes ownership of the button here; that is why it was made without a
        // parent.
        toolbar_->addWidget(button);
        connect(button, &QToolButton::clicked, this, &controller::button_was_clicked);
        desc.widget = button;
        return;
    }
    case widget_kind::label: {
        auto* label = new QLabel;
        // Without this QLabel would guess the format and could render a script's text as markup.
        label->setTextFormat(Qt::PlainText);
        if (p.contains(p_value))
            label->setText(p.value(p_value));
        toolbar_->addWidget(label);
        desc.widget = label;
        return;
    }
    case widget_kind::numeric: {
        auto* spin = new QSpinBox;
        // In name order: the maximum, the minimum, then the value within them.
        if (p.contains(p_max))
            spin->setMaximum(p.value(p_max).toInt());
        if (p.contains(p_min))
            spin->setMinimum(p.value(p_min).toInt());
        // setValue keeps to the range set above: with "max" 20, a "value" of 50 shows 20. With
        // neither limit declared, QSpinBox's own range of 0 to 99 applies.
        if (p.contains(p_value))
            spin->setValue(p.value(p_value).toInt());
        toolbar_->addWidget(spin);
        connect(spin, qOverload<int>(&QSpinBox::valueChanged), this, &controller::value_was_changed);
        desc.widget = spin;
        return;
    }
    case widget_kind::separator:
        // A separator is a QAction owned by the toolbar, not a widget; update and destroy both
        // have to allow for that.
        desc.widget = toolbar_->addSeparator();
        return;
    case widget_kind::text: {
        auto* field = new QLineEdit;
        if (p.contains(p_value))
            field->setText(p.value(p_value));
        toolbar_->addWidget(field);
        connect(field, &QLineEdit::textChanged, this, &controller::value_was_changed);
        desc.widget = field;
        return;
    }
    }
}

void controller::destroy(QObject* widget)
{
    if (widget == nullptr)
        return;
    // The toolbar wraps an added widget in an action of its own, which deletes the widget with
    // itself; deleting the widget alone would leave the empty wrapper behind.
    for (QWidgetAction* wrapper : toolbar_->findChildren<QWidgetAction*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (wrapper->defaultWidget() == widget) {
            delete wrapper;
            // The widget went with its wrapper, so going on to the delete below would free it
            // twice.
            return;
        }
    }
    // Reached by a separator's QAction, which has no wrapper; a deleted QAction takes itself off
    // the toolbar.
    delete widget;
}

void controller::remove(const QString& name)
{
    const QString key = key_of(name);
    if (key.isEmpty())
        return;
    destroy(widgets_.value(key).widget);
    // The key must leave both containers. Left in order_ alone, it would make rebuild's
    // widgets_[key] insert an empty record, which by default is a button.
    widgets_.remove(key);
    order_.removeAll(key);
}

// Applies the properties one by one in name order. One that is unknown, unfit for the kind or
// unreadable is skipped without an event, and the rest still apply.
void controller::update(const QString& name, const QMap<QString, QString>& properties)
{
    const QString key = key_of(name);
    if (key.isEmpty())
        return;
    for (auto it = properties.cbegin(); it != properties.cend(); ++it) {
        // Looked up again each time: a change handler may have written to the record.
        widget_desc& desc = widgets_[key];
        QObject* widget = desc.widget;
        if (widget == nullptr)
            continue;
        const QString& property = it.key();
        const QString& text = it.value();
        if (property == p_enable) {
            bool enabled = false;
            try {
                enabled = sapi::parse_bool(text);
            } catch (const sapi::unsupported_value_exception&) {
                continue;
            }
            // The separator is the QAction; the other kinds are widgets.
            if (auto* action = qobject_cast<QAction*>(widget))
                action->setEnabled(enabled);
            else if (auto* w = qobject_cast<QWidget*>(widget))
                w->setEnabled(enabled);
        } else if (desc.kind == widget_kind::button && (property == p_label || property == p_action)) {
            // A new "action" only needs storing, since button_was_clicked reads it from the record
            // at each click.
            desc.properties.insert(property, text);
            if (property == p_label)
                static_cast<QToolButton*>(widget)->setText(
                    QString(text).replace(QLatin1Char('&'), QLatin1String("&&")));
        } else if (property == p_value && desc.kind == widget_kind::numeric) {
            // Stored before setValue on purpose: a changed number runs value_was_changed at once,
            // which puts the number the box really took in place of this text. Storing afterwards
            // would undo that.
            desc.properties.insert(p_value, text);
            // The cap keeps the cast from turning negative: "3000000000" becomes 2147483647, which
            // the box then cuts to its maximum.
            static_cast<QSpinBox*>(widget)->setValue(static_cast<int>(qMin<uint>(text.toUInt(), INT_MAX)));
        } else if (property == p_value && desc.kind == widget_kind::text) {
            desc.properties.insert(p_value, text);
            static_cast<QLineEdit*>(widget)->setText(text);
        } else if (property == p_value && desc.kind == widget_kind::label) {
            desc.properties.insert(p_value, text);
            static_cast<QLabel*>(widget)->setText(text);
        } else {
            // "min" and "max" end here too, so an existing box keeps the limits it was built with.
            continue;
        }
        raise_event(changed_event, {name, property});
    }
}

front_end::widget_property controller::get_property(const QString& name, const QString& property) const
{
    const QString key = key_of(name);
    if (key.isEmpty())
        return {};
    // The iterator can be dereferenced unchecked because key_of has just found this key.
    const widget_desc& desc = *widgets_.constFind(key);
    const QObject* widget = desc.widget;
    if (widget == nullptr)
        return {};
    if (property == p_value) {
        switch (desc.kind) {
        case widget_kind::button:
            // The label as set, without the doubled "&" that keeps it from being a shortcut.
            return {true, desc.properties.value(p_label)};
        case widget_kind::label:
            return {true, static_cast<const QLabel*>(widget)->text()};
        case widget_kind::numeric:
            // Read from the box rather than the record, so the caller gets the number after
            // limiting: 20, not the "50" that was asked for.
            return {true, QString::number(static_cast<const QSpinBox*>(widget)->value())};
        case widget_kind::text:
            return {true, static_cast<const QLineEdit*>(widget)->text()};
        case widget_kind::separator:
            return {};
        }
    }
    // These come from the record as declared. A numeric declared without "max" reports nothing for
    // it, although its box has a limit.
    const bool stored = (property == p_action && desc.kind == widget_kind::button) ||
        ((property == p_min || property == p_max) && desc.kind == widget_kind::numeric);
    if (stored && desc.properties.contains(property))
        return {true, desc.properties.value(property)};
    return {};
}

void controller::rebuild()
{
    // Goes through order_ because widgets_ is sorted by its random keys and would shuffle the
    // controls.
    for (const QString& key : qAsConst(order_)) {
        widget_desc& desc = widgets_[key];
        // The refill took the old object off the toolbar; nothing refers to it any more.
        destroy(desc.widget);
        // The record holds what was last typed or set as well as what was declared, so values
        // survive the rebuild.
        build(desc);
    }
}

void controller::on_event(const QString&, const QStringList&, const QString&, const QString&) { }

void controller::button_was_clicked()
{
    // One slot serves all the buttons; sender() tells them apart and is only meaningful while a
    // signal is being delivered.
    const QString key = key_of(sender());
    if (key.isEmpty())
        return;
    const widget_desc& desc = *widgets_.constFind(key);
    if (desc.properties.contains(p_action))
        emit button_clicked(desc.properties.value(p_action));
}

void controller::value_was_changed()
{
    const QString key = key_of(sender());
    if (key.isEmpty())
        return;
    widget_desc& desc = widgets_[key];
    // Writes the person's input back to the record, where rebuild will look for it. The casts tell
    // the two kinds connected to this slot apart.
    if (auto* spin = qobject_cast<QSpinBox*>(desc.widget))
        desc.properties.insert(p_value, QString::number(spin->value()));
    else if (auto* field = qobject_cast<QLineEdit*>(desc.widget))
        desc.properties.insert(p_value, field->text());
    raise_event(changed_event, {desc.name, p_value});
}

}  // namespace dynwidgets
