#include "core/installation.h"

#include "model/crypto/key_derivation.h"
#include "model/log/outside_text.h"
#include "model/program/program_folders.h"
#include "model/program/regular_file.h"
#include "services/update_repository.h"

#include <QCoreApplication>
#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

const char* const installation_data::id_variable = "TAVRINE_INSTALL_ID";
const char* const installation_data::key_variable = "TAVRINE_INSTALL_KEY";
const char* const installation_data::server_variable = "TAVRINE_SERVER";
const char* const installation_data::public_key_variable = "TAVRINE_UPDATE_PUBKEY";
const char* const installation_data::public_key_setting = "update_public_key";
const QString installation_data::file_name = QStringLiteral("installation.ini");

namespace {

constexpr qint64 max_file_size = 64 * 1024;

// The values as read, in buffers of their own that are wiped when they go: the identifier and
// key are secrets, and their text must not stay behind in freed memory.
struct raw_values {
    QByteArray id, key, server, public_key;

    raw_values() = default;
    raw_values(const raw_values&) = delete;
    raw_values& operator=(const raw_values&) = delete;
    ~raw_values()
    {
        for (QByteArray* value : {&id, &key, &server, &public_key})
            wipe_bytes(*value);
    }

    QByteArray* named(const QByteArray& name)
    {
        if (name == "id")
            return &id;
        if (name == "key")
            return &key;
        if (name == "server")
            return &server;
        if (name == installation_data::public_key_setting)
            return &public_key;
        return nullptr;
    }
};

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r';
}

// installation.ini: "name=value" lines in its [General] section or before any section, blanks
// around names and values ignored, a value in double quotes taken without them, lines that
// start with ';' or '#' ignored; the last of a name counts. Read through no buffer but one that
// is wiped, and not through Qt's settings, which keep every value of a file cached for the
// rest of the run. Says why a file that is there cannot be read; empty when it was read or there
// is none.
// Why the file, which is there, could not be read, as a text made in the language of the moment;
// none when it was read or is not there.
using unread_text = std::function<QString()>;

unread_text read_file(const QString& path, raw_values& values)
{
    if (path.isEmpty())
        return {};
    QFile file;
    file_failure failure;
    if (!open_regular_file(file, path, QIODevice::ReadOnly | QIODevice::Unbuffered, &failure)) {
        if (failure.error_number() == ENOENT)
            return {};
        return [failure] { return failure.text(); };
    }
    if (file.size() > max_file_size)
        return [] {
            return QCoreApplication::translate("installation_data", "it is larger than %1 bytes").arg(max_file_size);
        };
    QByteArray text(int(file.size()), Qt::Uninitialized);
    const qint64 got = file.read(text.data(), text.size());
    text.resize(int(qMax<qint64>(got, 0)));
    bool general = true;
    const char* const end = text.constData() + text.size();
    for (const char* line = text.constData(); line < end;) {
        const char* line_end = static_cast<const char*>(std::memchr(line, '\n', std::size_t(end - line)));
        if (!line_end)
            line_end = end;
        const char* first = line;
        const char* last = line_end;
        line = line_end + 1;
        while (first < last && is_blank(*first))
            ++first;
        while (last > first && is_blank(last[-1]))
            --last;
        if (first == last || *first == ';' || *first == '#')
            continue;
        if (*first == '[') {
            general = QByteArray::fromRawData(first, int(last - first)).compare("[General]", Qt::CaseInsensitive) == 0;
            continue;
        }
        const char* equals = static_cast<const char*>(std::memchr(first, '=', std::size_t(last - first)));
        if (!general || !equals)
            continue;
        const char* name_end = equals;
        while (name_end > first && is_blank(name_end[-1]))
            --name_end;
        const char* value = equals + 1;
        while (value < last && is_blank(*value))
            ++value;
        const char* value_end = last;
        if (value_end - value >= 2 && *value == '"' && value_end[-1] == '"') {
            ++value;
            --value_end;
        }
        if (QByteArray* target = values.named(QByteArray::fromRawData(first, int(name_end - first)))) {
            wipe_bytes(*target);
            *target = QByteArray(value, int(value_end - value));
        }
    }
    wipe_bytes(text);
    return {};
}

bool is_hex(const QByteArray& text, int size)
{
    if (text.size() != size)
        return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    return true;
}

}  // namespace

bool parse_server_address(const QString& text, QHostAddress& address, quint16& port)
{
    const QString t = text.trimmed();
    const int colon = t.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0)
        return false;
    QString host = t.left(colon);
    if (host.startsWith(QLatin1Char('['))) {
        if (!host.endsWith(QLatin1Char(']')))
            return false;
        host = host.mid(1, host.size() - 2);
    } else if (host.contains(QLatin1Char(':'))) {
        return false;
    }
    bool ok = false;
    const uint number = t.mid(colon + 1).toUInt(&ok);
    QHostAddress parsed;
    if (!ok || number == 0 || number > 65535 || !parsed.setAddress(host))
        return false;
    address = parsed;
    port = static_cast<quint16>(number);
    return true;
}

installation_data installation_data::read(const QString& ini_path, const QProcessEnvironment& env)
{
    raw_values values;
    const unread_text unread = read_file(ini_path, values);
    // The environment keeps its own copies, as the process's environment does anyway; the one
    // taken here is wiped.
    const std::pair<const char*, QByteArray*> overrides[] = {{id_variable, &values.id},
                                                             {key_variable, &values.key},
                                                             {server_variable, &values.server},
                                                             {public_key_variable, &values.public_key}};
    bool every_value_in_environment = true;
    for (const auto& [variable, target] : overrides) {
        if (!env.contains(QLatin1String(variable))) {
            every_value_in_environment = false;
            continue;
        }
        QString text = env.value(QLatin1String(variable));
        wipe_bytes(*target);
        *target = text.toUtf8();
        wipe_text(text);
    }

    installation_data data;
    data.file = ini_path;
    data.problem.clear();
    const auto set_problem = [&data](std::function<QString()> text) {
        data.problem = text();
        data.problem_in_language = std::move(text);
    };
    // The texts are marked where they stand, so that lupdate finds them in the context.
    const auto translated = [](const char* text) {
        return [text] { return QCoreApplication::translate("installation_data", text); };
    };
    if (values.id.isEmpty() || values.key.isEmpty())
        set_problem(
            translated(QT_TRANSLATE_NOOP("installation_data", "no installation identifier and key are configured")));
    else if (!is_hex(values.id, 16))
        set_problem(translated(
            QT_TRANSLATE_NOOP("installation_data", "the installation identifier is not 16 hexadecimal characters")));
    else if (!is_hex(values.key, 64))
        set_problem(translated(
            QT_TRANSLATE_NOOP("installation_data", "the installation key is not 64 hexadecimal characters")));
    if (data.problem.isEmpty()) {
        data.id = QByteArray::fromHex(values.id);
        data.key = QByteArray::fromHex(values.key);
    }
    const QString server = QString::fromUtf8(values.server);
    if (!server.isEmpty() && !parse_server_address(server, data.server, data.port) && data.problem.isEmpty())
        set_problem([server] {
            return QCoreApplication::translate("installation_data", "the server address \"%1\" is not host:port")
                .arg(server);
        });
    data.public_key = update_repository::parse_public_key(QString::fromUtf8(values.public_key));
    // A file that is there but unread would leave its values out unsaid: its cause comes first,
    // unless the environment gives every value the file could have.
    if (unread && !every_value_in_environment)
        set_problem([file = log_text::shortened(ini_path), unread] {
            return QCoreApplication::translate("installation_data", "the installation file %1 cannot be read: %2")
                .arg(file, unread());
        });
    return data;
}

installation_data installation_data::of_program(const program_folders& folders)
{
    return read(folders.config_file_path(file_name), QProcessEnvironment::systemEnvironment());
}

void installation_data::forget_environment()
{
    for (const char* variable : {id_variable, key_variable}) {
        char* value = std::getenv(variable);
        if (value == nullptr)
            continue;
        const std::size_t length = std::strlen(value);
        ::unsetenv(variable);
        // The text stays where it was, in the block the process started with or in the C
        // library's own copy, which it never frees.
        std::memset(value, 0, length);
    }
}
