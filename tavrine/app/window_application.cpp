#include "app/window_application.h"

#include <QByteArray>
#include <QList>
#include <QLocale>
#include <QTranslator>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

namespace {

const char* const no_display_text =
    QT_TRANSLATE_NOOP("main",
                      "no display was found, so the windows cannot open; to work on the devices of a task file without "
                      "windows, start with --batch: tavrine --batch FILE.csv");

// A message of Qt's platform, held back while it opens the display.
struct held_message {
    QtMsgType type;
    QByteArray file;
    int line;
    QByteArray function;
    QByteArray category;
    QString text;
};

std::mutex held_lock;
QList<held_message> held;
// The language the line is said in; set before the application is made.
QString chosen_language;

// Qt ends the process right after a fatal message; while the application is made, the only one is
// its platform's failure to open a display. The translators are not installed yet (that needs the
// application object, half made here): the text is looked up in the chosen language directly.
void on_message(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (type == QtFatalMsg) {
        QTranslator translator;
        QString said;
        if (translator.load(QStringLiteral(":langs/%1").arg(chosen_language)))
            said = translator.translate("main", no_display_text);
        if (said.isEmpty())
            said = QString::fromUtf8(no_display_text);
        const QByteArray line = QStringLiteral("tavrine: %1\n").arg(said).toUtf8();
        std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stderr);
        std::fflush(stderr);
        std::_Exit(1);
    }
    const std::lock_guard<std::mutex> lock(held_lock);
    held.append({type, context.file, context.line, context.function, context.category, text});
}

}  // namespace

std::unique_ptr<QApplication> make_window_application(int& argc, char** argv, const QString& language)
{
    chosen_language = language.isEmpty() ? QLocale::system().name() : language;
    const QtMessageHandler previous = qInstallMessageHandler(on_message);
    auto app = std::make_unique<QApplication>(argc, argv);
    qInstallMessageHandler(previous);
    const std::lock_guard<std::mutex> lock(held_lock);
    for (const held_message& m : std::exchange(held, {})) {
        const QMessageLogContext context(m.file.constData(), m.line, m.function.constData(), m.category.constData());
        qt_message_output(m.type, context, m.text);
    }
    return app;
}
