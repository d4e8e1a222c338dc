// A Qt plug-in whose root object does not implement the tool's interface.
#include <QObject>
#include <QtPlugin>

class no_interface_plugin : public QObject {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.tavrine.tests.some_other_interface")
};

#include "no_interface_plugin.moc"
