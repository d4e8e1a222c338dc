#include "model/csv/csv_task_file.h"

#include "model/crypto/aes_envelope.h"
#include "model/csv/tokenizer.h"
#include "model/log/outside_text.h"
#include "model/program/file_failure.h"

#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>
#include <QStringList>
#include <QTextCodec>
#include <QTextStream>
#include <cerrno>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

csv_entry::csv_entry(const csv_entry& other) = default;
csv_entry& csv_entry::operator=(const csv_entry& other) = default;
csv_entry::~csv_entry() = default;

csv_import_result::~csv_import_result() = default;

namespace {

const QString default_user = QStringLiteral("admin");
constexpr char field_separator = ',';

QStringList split_line(const QString& line)
{
    return tokenize(line, field_separator, {});
}

std::int32_t form_of_field_count(int count)
{
    switch (count) {
    case 4:
        return 1;
    case 5:
        return 2;
    case 6:
        return 3;
    default:
        return 0;
    }
}

// The field names of each form, as a first line may give them.
bool is_header(const QStringList& fields, std::int32_t form)
{
    static const QStringList names[] = {
        {QStringLiteral("host"), QStringLiteral("port"), QStringLiteral("user"), QStringLiteral("password")},
        {QStringLiteral("name"), QStringLiteral("host"), QStringLiteral("port"), QStringLiteral("user"),
         QStringLiteral("password")},
        {QStringLiteral("name"), QStringLiteral("host"), QStringLiteral("port"), QStringLiteral("user"),
         QStringLiteral("encrypted"), QStringLiteral("password")},
    };
    const QStringList& expected = names[form - 1];
    if (fields.size() != expected.size())
        return false;
    for (int i = 0; i < fields.size(); ++i) {
        const QString field = fields.at(i).trimmed().toLower();
        // The help text calls the last field "pass".
        if (field != expected.at(i) && !(expected.at(i) == QLatin1String("password") && field == QLatin1String("pass")))
            return false;
    }
    return true;
}

// Unsigned decimal digits only.
bool is_decimal(const QString& text)
{
    if (text.isEmpty())
        return false;
    for (const QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return true;
}

// A port field: decimal digits (spaces around them aside) with a value from 1 to 65535.
std::optional<std::uint16_t> port_number(const QString& field)
{
    const QString digits = field.trimmed();
    if (digits.size() > 5 || !is_decimal(digits))
        return std::nullopt;
    const uint value = digits.toUInt();
    if (value < 1 || value > 65535)
        return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

// How long a FIFO without a writer is given to get one.
constexpr int fifo_writer_grace_ms = 1000;

struct stream_read {
    QByteArray bytes;
    QString error;  // empty when the whole stream was read
};

// Reads the whole stream behind path. The open never blocks: a FIFO that no program has opened
// for writing would hold a blocking open for ever. Once a writer is known to be there, reads
// block until it has written everything and closed its end.
stream_read read_stream(const QString& path)
{
    const auto failure = [](const QString& text) { return stream_read{{}, text}; };
    // A file that is there but cannot be read is not called missing: the user would look for the
    // wrong fault. Every other cause is named as the system names it.
    const auto unreadable = [&failure](const file_failure& why) {
        return failure(why.error_number() == ENOENT ? QCoreApplication::translate("csv", "File not found")
                                                    : why.text());
    };
    if (path.isEmpty() || path.contains(QChar(0)))
        return unreadable(file_failure::of_path(path));
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return unreadable(errno == ENXIO ? file_failure::of_path(path) : file_failure::of_error(errno));
    struct closer {
        int fd;
        ~closer() { ::close(fd); }
    } const close_at_end{fd};
    struct stat status { };
    if (::fstat(fd, &status) != 0)
        return unreadable(file_failure::of_error(errno));
    const bool pipe = S_ISFIFO(status.st_mode);
    if (!pipe && !S_ISREG(status.st_mode))
        return unreadable(file_failure::of_type(status.st_mode));

    stream_read out;
    char buffer[65536];
    if (pipe) {
        // An empty pipe tells a missing writer (end of stream) from one yet to write (EAGAIN).
        const auto read_now = [&] {
            ssize_t n = 0;
            do
                n = ::read(fd, buffer, sizeof buffer);
            while (n < 0 && errno == EINTR);
            return n;
        };
        ssize_t n = read_now();
        bool writer_came = false;
        if (n == 0) {
            // A writer that waited in its open for a reader is woken by ours and needs a moment
            // to finish it. Until a writer has been there, the pipe reports nothing at all.
            pollfd wait{fd, POLLIN, 0};
            if (::poll(&wait, 1, fifo_writer_grace_ms) > 0)
                writer_came = true;
            n = read_now();
        }
        if (n == 0 && !writer_came)
            return failure(QCoreApplication::translate("csv", "No program is writing to the pipe (waited %1 s)")
                               .arg(fifo_writer_grace_ms / 1000));
        if (n < 0 && errno != EAGAIN)
            return unreadable(file_failure::of_error(errno));
        if (n > 0)
            out.bytes.append(buffer, int(n));
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        return unreadable(file_failure::of_error(errno));
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return unreadable(file_failure::of_error(errno));
        if (n == 0)
            return out;
        if (out.bytes.size() + qint64(n) > csv_max_file_size)
            return failure(
                QCoreApplication::translate("csv", "File is larger than %1 MiB").arg(csv_max_file_size >> 20));
        out.bytes.append(buffer, int(n));
    }
}

}  // namespace

csv_import_result import_csv(const QString& path)
{
    csv_import_result result;
    const stream_read read = read_stream(path);
    if (!read.error.isEmpty()) {
        result.failed = true;
        result.error = read.error;
        return result;
    }

    QTextStream in(read.bytes);
    // Messages carry the line's number in the file, so that a user finds the line they name.
    std::int32_t counter = 0;
    auto message = [&result](std::int32_t line, const QString& text) { result.messages.push_back({line, text}); };
    // A line left out: the log says so after its cause, a list of lines left out gives the
    // cause alone.
    auto skip = [&result](std::int32_t line, const QString& reason, bool says_skipping = true) {
        const QString text = says_skipping ? QCoreApplication::translate("csv", "%1, skipping...").arg(reason) : reason;
        result.messages.push_back({line, text, true, reason});
    };

    while (!in.atEnd()) {
        const QString line = in.readLine();
        ++counter;
        if (line.isEmpty()) {
            message(counter, QCoreApplication::translate("csv", "Empty line, skipping..."));
            continue;
        }
        QStringList fields = split_line(line);

        if (result.format == 0) {
            if (line.trimmed().isEmpty()) {
                message(counter, QCoreApplication::translate("csv", "Empty line, skipping..."));
                continue;
            }
            // A line before the one that fixes the form is no device the file can describe;
            // it is left out as every other unusable line is, never passed over unsaid.
            result.format = form_of_field_count(fields.size());
            if (result.format == 0) {
                skip(counter, QCoreApplication::translate("csv", "Malformed line"));
                continue;
            }
            if (is_header(fields, result.format)) {
                message(counter, QCoreApplication::translate("csv", "Header line, skipping..."));
                continue;
            }
        }
        if (fields.size() != result.format + 3) {
            skip(counter, QCoreApplication::translate("csv", "Malformed line"));
            continue;
        }

        // A five-field line with a comma after its password reads as six fields: the password
        // stands in the flag field and the password field is empty. Such a line is left out, so
        // that no device is asked to log in with an empty password; every other flag is read as
        // its decimal value, a word as not encrypted. The field is not quoted back, since it may
        // be that password.
        const QString flag = result.format == 3 ? fields.at(4).trimmed() : QString();
        if (result.format == 3 && !flag.isEmpty() && !is_decimal(flag) && fields.at(5).isEmpty()) {
            skip(counter,
                 QCoreApplication::translate("csv",
                                             "Malformed line: the encrypted field is not a number and the password "
                                             "field is empty, as when a five-field line ends with a comma"));
            continue;
        }

        csv_entry entry;
        if (result.format >= 2)
            entry.name = fields.takeFirst();
        if (fields.at(0).isEmpty()) {
            skip(counter, QCoreApplication::translate("csv", "Address field is empty"), false);
            continue;
        }
        entry.host = fields.at(0);

        if (fields.at(1).isEmpty()) {
            message(counter,
                    QCoreApplication::translate("csv", "Empty port, assuming default (\"%1\") value")
                        .arg(endpoint::default_port));
            entry.port = endpoint::default_port;
        } else {
            const std::optional<std::uint16_t> port = port_number(fields.at(1));
            if (!port) {
                skip(counter,
                     QCoreApplication::translate("csv", "Port \"%1\" is not a number from 1 to 65535")
                         .arg(log_text::shortened(fields.at(1))));
                continue;
            }
            entry.port = *port;
        }

        if (fields.at(2).isEmpty()) {
            message(
                counter,
                QCoreApplication::translate("csv", "Empty user, assuming default (\"%1\") value").arg(default_user));
            entry.user = default_user;
        } else {
            entry.user = fields.at(2);
        }

        int password_index = 3;
        if (result.format == 3) {
            entry.encrypted = is_decimal(flag) && flag.count(QLatin1Char('0')) != flag.size();
            password_index = 4;
        }
        entry.password = fields.at(password_index);
        if (entry.password.isEmpty())
            message(counter,
                    QCoreApplication::translate("csv", "Empty password, assuming default (no password) value"));

        entry.password_encrypted = false;
        entry.mac.clear();
        entry.mtype = 0;
        entry.line = counter;
        result.entries.push_back(entry);
    }
    return result;
}

csv_decrypted_entry csv::decrypt_csv_entry(const csv_entry& entry, const QByteArray& key)
{
    csv_decrypted_entry out;
    out.ep = entry;
    out.ep.mtype = 0;
    out.ep.password_encrypted = false;
    if (!entry.encrypted)
        return out;

    out.ep.password.clear();
    // Whitespace is no Base64 character, so trimming it loses nothing.
    const QString text_form = entry.password.trimmed();
    const QByteArray::FromBase64Result decoded = QByteArray::fromBase64Encoding(
        text_form.toLatin1(), QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (text_form.isEmpty()) {
        out.error = QCoreApplication::translate("csv", "Encrypted password is empty");
        return out;
    }
    if (!decoded) {
        out.error = QCoreApplication::translate("csv", "Encrypted password is not valid Base64 text");
        return out;
    }

    const QByteArray plain = envelope_decrypt(decoded.decoded, key);
    if (plain.isEmpty()) {
        // An envelope of an empty password also opens to nothing; only the cipher's own result
        // tells it from a wrong key or damaged data.
        const QByteArray& envelope = decoded.decoded;
        const int cipher_size = envelope.size() - envelope_overhead;
        const bool empty_password = envelope.size() == envelope_min_size &&
            aes_decrypt(envelope.left(cipher_size), key, envelope.mid(cipher_size, 16)).code == 0;
        if (!empty_password)
            out.error = QCoreApplication::translate(
                "csv", "Encrypted password does not open with the export key (damaged, or made with another key)");
        return out;
    }

    QTextCodec::ConverterState state;
    const QString text = QTextCodec::codecForName("UTF-8")->toUnicode(plain.constData(), plain.size(), &state);
    if (state.invalidChars != 0) {
        out.error = QCoreApplication::translate("csv", "Decrypted password is not UTF-8 text");
        return out;
    }
    out.ep.password = text;
    return out;
}

namespace {

// Characters that can open a field: the tokenizer drops spaces and quotes in front of a field.
bool can_start_field(QChar c)
{
    return c != QLatin1Char(' ') && c != QLatin1Char('"') && c != QLatin1Char('\'');
}

bool needs_quotes(const QString& value)
{
    // At the very start of the file the reader would take it for the encoding's byte-order mark
    // and drop it; behind an opening quote it is an ordinary character.
    if (value.at(0) == QChar(QChar::ByteOrderMark))
        return true;
    for (const QChar c : value) {
        if (c == QLatin1Char(field_separator) || c == QLatin1Char('"') || c == QLatin1Char('\''))
            return true;
    }
    return false;
}

// The text that the tokenizer turns back into value as one field; nothing when there is none.
// A quoted stretch keeps separators and the other kind of quote, and a closing quote followed
// by an opening one glues two stretches together, so a value is written as the fewest
// stretches that each hold one kind of quote. What no text can give back: a first character
// that is a space or a quote (both are skipped in front of a field), a quote of each kind with
// nothing but spaces and quotes between them, line breaks, and characters the file's encoding
// cannot hold.
std::optional<QString> field_text(const QString& value)
{
    if (value.isEmpty())
        return QString();
    if (!can_start_field(value.at(0)))
        return std::nullopt;
    if (value.contains(QLatin1Char('\n')) || value.contains(QLatin1Char('\r')))
        return std::nullopt;
    // The file goes through the text stream's default codec; a lone surrogate has no UTF-8
    // form at all and becomes a substitute character.
    if (!QStringView(value).isValidUtf16() || !QTextCodec::codecForLocale()->canEncode(value))
        return std::nullopt;
    if (!needs_quotes(value))
        return value;

    QString out;
    const int n = value.size();
    int i = 0;
    while (i < n) {
        bool has_double = false;
        bool has_single = false;
        int end = i;
        for (; end < n; ++end) {
            const QChar c = value.at(end);
            if (c == QLatin1Char('"')) {
                if (has_single)
                    break;
                has_double = true;
            } else if (c == QLatin1Char('\'')) {
                if (has_double)
                    break;
                has_single = true;
            }
        }
        int cut = end;
        if (cut < n) {
            // The next stretch starts with a character that a field may start with, and never
            // between the two halves of a character outside the Basic Multilingual Plane.
            while (cut > i && (!can_start_field(value.at(cut)) || value.at(cut).isLowSurrogate()))
                --cut;
            if (cut == i)
                return std::nullopt;
        }
        const QString stretch = value.mid(i, cut - i);
        const QChar quote = stretch.contains(QLatin1Char('"')) ? QLatin1Char('\'') : QLatin1Char('"');
        out += quote + stretch + quote;
        i = cut;
    }
    return out;
}

struct export_line {
    QString text;
    QString problem;
};

export_line make_export_line(const endpoint& e, bool encrypt_password, const QByteArray& key)
{
    export_line line;
    auto unwritable = [&line](const QString& field) {
        line.problem =
            QStringLiteral("its %1 cannot be written to a task file so that it reads back the same").arg(field);
    };

    if (e.host.isEmpty()) {
        line.problem = QStringLiteral("its host is empty");
        return line;
    }
    if (e.user.isEmpty()) {
        line.problem = QStringLiteral("its user is empty, which a task file reads back as \"%1\"").arg(default_user);
        return line;
    }
    if (e.port == 0) {
        line.problem = QStringLiteral("its port 0 is no port a task file reads back");
        return line;
    }

    QString password;
    if (encrypt_password) {
        if (!QStringView(e.password).isValidUtf16()) {
            unwritable(QStringLiteral("password"));
            return line;
        }
        const QByteArray envelope = envelope_encrypt(e.password.toUtf8(), key);
        if (envelope.isEmpty()) {
            line.problem = QStringLiteral("its password could not be encrypted");
            return line;
        }
        password = QString::fromLatin1(envelope.toBase64());
    } else {
        password = e.password;
    }

    const struct {
        QString value;
        const char* what;
    } values[] = {
        {e.name, "name"},
        {e.host, "host"},
        {e.port == endpoint::default_port ? QString() : QString::number(e.port), "port"},
        {e.user == default_user ? QString() : e.user, "user"},
        {encrypt_password ? QStringLiteral("1") : QStringLiteral("0"), "flag"},
        {password, "password"},
    };
    QStringList fields;
    for (const auto& v : values) {
        const std::optional<QString> text = field_text(v.value);
        if (!text) {
            unwritable(QLatin1String(v.what));
            return line;
        }
        fields.append(*text);
    }
    // An empty first field cannot stand at the start of a line (the tokenizer drops it), but
    // two separators in front of it make the tokenizer count it.
    line.text = (e.name.isEmpty() ? QStringLiteral(",,") : QString()) + fields.join(QLatin1Char(field_separator));
    return line;
}

}  // namespace

csv_export_result csv::export_csv(const QString& path, const QList<endpoint>& endpoints, bool encrypt_passwords,
                                  const QByteArray& key)
{
    csv_export_result result;
    // The rows go to a new file beside the old one, which replaces it only once every byte is
    // on the disk: a full disk or a crash leaves the old list as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        result.failed = true;
        result.error = QStringLiteral("File cannot be opened for writing: %1").arg(file.errorString());
        return result;
    }
    // The list holds passwords: only its owner may read it.
    if (::fchmod(file.handle(), S_IRUSR | S_IWUSR) != 0) {
        file.cancelWriting();
        result.failed = true;
        result.error =
            QStringLiteral("File cannot be opened for writing: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return result;
    }

    QTextStream out(&file);
    std::int32_t row = 0;
    for (const endpoint& e : endpoints) {
        ++row;
        const export_line line = make_export_line(e, encrypt_passwords, key);
        if (!line.problem.isEmpty()) {
            result.messages.push_back(
                {row,
                 QStringLiteral("%1 not exported: %2")
                     .arg(log_text::shortened(endpoint::to_string(e, false, false)), line.problem)});
            continue;
        }
        out << line.text << '\n';
        ++result.written;
    }
    out.flush();
    if (out.status() != QTextStream::Ok || file.error() != QFileDevice::NoError || !file.commit()) {
        result.failed = true;
        result.written = 0;
        result.error = QStringLiteral("Failed to write the file: %1").arg(file.errorString());
    }
    return result;
}
