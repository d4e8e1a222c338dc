// The controls that scripts declare on the main window's scripting toolbar (buttons, labels,
// numeric fields, separators, text fields): made from a name and named text properties, changed
// and read by name, made again after the toolbar was refilled. A clicked button reports its
// "action"; every change of a property raises the event "widget_changed" (name, property).
// Texts from scripts are shown as plain text. GUI thread only; the events are queued at the
// event handler, which delivers them on its own thread.
#pragma once

#include "core/front_end.h"
#include "scripting/event_listener.h"

#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVector>

class QToolBar;

namespace dynwidgets {

enum class widget_kind { button = 0, label = 1, numeric = 2, separator = 3, text = 4 };

// One declared control: its script name, kind, the Qt object that shows it now (a QToolButton,
// QLabel, QSpinBox, the separator's QAction or a QLineEdit; null until built or once the
// toolbar has deleted it) and the property texts last set.
struct widget_desc {
    QString name;
    widget_kind kind = widget_kind::button;
    QPointer<QObject> widget;
    QMap<QString, QString> properties;
};

class controller : public QObject, public event::listener {
    Q_OBJECT

public:
    // The toolbar belongs to the main window and outlives the controller.
    explicit controller(QToolBar* toolbar);
    ~controller() override;

    // Declares the control named by the first argument; "type" in the properties names its
    // kind. A missing name or type, an unknown type or a name in use does nothing.
    void create(const QStringList& args, const QMap<QString, QString>& properties);
    // Deletes the control and forgets it.
    void remove(const QString& name);
    // Changes "label", "action", "enable" or "value" as the kind allows.
    void update(const QString& name, const QMap<QString, QString>& properties);
    front_end::widget_property get_property(const QString& name, const QString& property) const;
    // Makes every declared control again, in the order of declaration, and adds it to the
    // toolbar; called right after the toolbar was cleared.
    void rebuild();

    // The controller only raises events.
    void on_event(const QString& name, const QStringList& args, const QString& type, const QString& value) override;

signals:
    void button_clicked(QString action);

private:
    // The key of the control named so; empty when there is none.
    QString key_of(const QString& name) const;
    QString key_of(const QObject* widget) const;
    // Makes the record's Qt object from its properties and adds it to the toolbar.
    void build(widget_desc& desc);
    // Deletes a Qt object that build made, with the toolbar's wrapper around it.
    void destroy(QObject* widget);
    void button_was_clicked();
    void value_was_changed();

    QToolBar* toolbar_;
    QMap<QString, widget_desc> widgets_;
    QVector<QString> order_;
};

}  // namespace dynwidgets
