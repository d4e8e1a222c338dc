// `tavrine --batch` end to end against devsim and servicesim: connections that come late, stops
// that come during the start-up, the task file's lines as a user writes them, and the cache.
#include "core_fixture.h"
#include "model/crypto/aes_envelope.h"
#include "model/log/outside_text.h"
#include "support/first_syn_dropper.h"
#include "support/program_copy.h"
#include "support/loopback_listener.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QProcess>

#include <atomic>
#include <csignal>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using test_support::devsim_device;
using test_support::devsim_fixture;
using test_support::pending_offer;
using test_support::read_until;
using test_support::servicesim_fixture;
using test_support::wait_until;

class batch_run_test : public ::testing::Test {
protected:
    // The service offers "fw_a" (400,000 bytes) to every simulated device.
    bool start_service()
    {
        QJsonObject devices;
        for (const devsim_device& d : devsim.devices())
            devices.insert(d.serial, pending_offer(QStringLiteral("fw_a")));
        return service.start(QJsonObject{
            {"firmware", QJsonObject{{"fw_a", QJsonObject{{"size", 400000}, {"seed", 5}}}}}, {"devices", devices}});
    }

    // The four-field line of a device, port as given.
    static QByteArray line(const devsim_device& d, const QString& port)
    {
        return QStringLiteral("%1,%2,%3,%4\n").arg(d.address, port, d.user, d.password).toUtf8();
    }
    static QByteArray line(const devsim_device& d) { return line(d, QString::number(d.port)); }

    // What a run that the signal stopped before its first device says on its error output: the
    // stop, and each of its devices as not started; none of them saw a connection.
    void expect_stopped_before_any_device(const QString& signal)
    {
        EXPECT_TRUE(program.errors.contains(QStringLiteral("tavrine: %1: stopping").arg(signal)))
            << program.errors.toStdString();
        EXPECT_TRUE(program.errors.contains(
            QStringLiteral("tavrine: %1 device(s) left undone by the stop:").arg(devsim.devices().size())))
            << program.errors.toStdString();
        for (const devsim_device& d : devsim.devices()) {
            EXPECT_TRUE(program.errors.contains(QStringLiteral("tavrine:   %1: not started").arg(d.id)))
                << d.id.toStdString() << ": " << program.errors.toStdString();
            EXPECT_EQ(devsim.record(d.id).value(QStringLiteral("connections")).toInt(), 0) << d.id.toStdString();
        }
    }

    devsim_fixture devsim;
    servicesim_fixture service;
    test_support::program_copy program;
};

// A connected socket to host:port (IPv4), or -1.
int connect_to(const QString& host, std::uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (fd < 0 || ::inet_pton(AF_INET, host.toLatin1().constData(), &address.sin_addr) != 1 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    return fd;
}

// A device reached through a listener whose kernel drops the program's first SYN and answers its
// own retry (about a second later) at once: no thread of the test takes part until the connection
// waits in the accept queue, so the retry connects within the program's connect time however late
// the test runs. From then on every connection is relayed to the device, byte for byte.
class late_device {
public:
    explicit late_device(const devsim_device& device) : device_(device)
    {
        thread_ = std::thread([this] { serve(); });
    }
    ~late_device()
    {
        stop_ = true;
        thread_.join();
        for (int fd : open_)
            ::close(fd);
    }
    late_device(const late_device&) = delete;
    late_device& operator=(const late_device&) = delete;

    bool ok() const { return dropper_.ok(); }
    std::uint16_t port() const { return dropper_.port(); }
    bool syn_was_dropped() const { return dropper_.dropped(); }

private:
    void serve()
    {
        // Each direction of a link is relayed until its sender ends it.
        struct direction {
            int from;
            int to;
        };
        std::vector<direction> open_directions;
        while (!stop_) {
            std::vector<pollfd> watched{{dropper_.listener(), POLLIN, 0}};
            for (const direction& d : open_directions)
                watched.push_back({d.from, POLLIN, 0});
            if (::poll(watched.data(), watched.size(), 20) <= 0)
                continue;
            std::vector<direction> still_open;
            for (std::size_t i = 1; i < watched.size(); ++i) {
                const direction d = open_directions[i - 1];
                if (watched[i].revents == 0) {
                    still_open.push_back(d);
                    continue;
                }
                char buffer[65536];
                const ssize_t n = ::read(d.from, buffer, sizeof buffer);
                if (n <= 0) {
                    ::shutdown(d.to, SHUT_WR);
                    continue;
                }
                for (ssize_t sent = 0; sent < n;) {
                    const ssize_t w = ::send(d.to, buffer + sent, std::size_t(n - sent), MSG_NOSIGNAL);
                    if (w <= 0)
                        break;
                    sent += w;
                }
                still_open.push_back(d);
            }
            if (watched[0].revents & POLLIN) {
                const int from_program = ::accept4(dropper_.listener(), nullptr, nullptr, SOCK_CLOEXEC);
                const int to_device = connect_to(device_.address, device_.port);
                for (int fd : {from_program, to_device})
                    if (fd >= 0)
                        open_.push_back(fd);
                if (from_program >= 0 && to_device >= 0) {
                    still_open.push_back({from_program, to_device});
                    still_open.push_back({to_device, from_program});
                }
            }
            open_directions = still_open;
        }
    }

    devsim_device device_;
    test_support::first_syn_dropper dropper_;
    std::vector<int> open_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace

TEST_F(batch_run_test, device_whose_first_syn_goes_unanswered_is_connected_by_the_retry_and_flashed)
{
    ASSERT_TRUE(program.ok());
    ASSERT_TRUE(devsim.start_random(1, test_support::core_fixture_quick)) << devsim.error().toStdString();
    ASSERT_TRUE(start_service()) << service.error().toStdString();
    late_device late(devsim.device(0));
    if (!late.ok())
        GTEST_SKIP() << "the kernel refused the socket filter that drops the first SYN (it needs CAP_BPF)";
    program.write(
        QStringLiteral("late.csv"),
        line(devsim.device(0), QString::number(late.port())).replace(devsim.device(0).address.toUtf8(), "127.0.0.1"));

    EXPECT_EQ(program.run({QStringLiteral("--batch"), program.path(QStringLiteral("late.csv"))},
                          service.installation_environment()),
              0)
        << program.output.toStdString();
    EXPECT_TRUE(late.syn_was_dropped());
    EXPECT_EQ(program.count(QStringLiteral(": Done upgrading")), 1) << program.output.toStdString();
    EXPECT_TRUE(devsim.record(devsim.device(0).id)
                    .value(QStringLiteral("upload"))
                    .toObject()
                    .value(QStringLiteral("complete"))
                    .toBool());
}

TEST_F(batch_run_test, lines_before_the_form_bad_ports_and_a_header_are_named_by_their_file_line)
{
    ASSERT_TRUE(program.ok());
    ASSERT_TRUE(devsim.start_random(2, test_support::core_fixture_quick)) << devsim.error().toStdString();
    ASSERT_TRUE(start_service()) << service.error().toStdString();
    const devsim_device& one = devsim.device(0);
    const devsim_device& two = devsim.device(1);
    // Refused: no socket holds it, and none is given it by the kernel.
    const quint16 closed_port = port_outside_ephemeral_range();
    ASSERT_NE(closed_port, 0);

    struct file_case {
        const char* what;
        QByteArray content;
        int code;
        QStringList errors;  // lines on standard error, %1 the file
        QStringList log;  // texts in the log
        QStringList not_in_errors;
    };
    const std::vector<file_case> cases{
        {"header_is_a_note_and_every_device_succeeds",
         "host,port,user,password\n" + line(one) + line(two),
         0,
         {},
         {QStringLiteral("Line 1: Header line, skipping..."), QStringLiteral("Successfully imported 2 tasks")},
         {QStringLiteral("skipped")}},
        {"lines_before_the_first_form_are_failed_and_named",
         "a title line\nsome,thing\n\n" + line(one, QString()) + line(two),
         2,
         {QStringLiteral("tavrine: %1 line 1 skipped: Malformed line\n"),
          QStringLiteral("tavrine: %1 line 2 skipped: Malformed line\n")},
         {QStringLiteral("Line 3: Empty line, skipping..."),
          QStringLiteral("Line 4: Empty port, assuming default (\"34567\") value"),
          QStringLiteral("Successfully imported 2 tasks")},
         {QStringLiteral("line 3 "), QStringLiteral("line 4 "), QStringLiteral("skipping")}},
        {"ports_that_are_no_number_from_1_to_65535_are_failed_and_named",
         "name,host,port,user,password\n" + QByteArray("x,") + line(one) + "big," + line(two, "99999") + "word," +
             line(two, "80x") + "zero," + line(two, "0") + "shut," +
             line(two, QString::number(closed_port)).replace(two.address.toUtf8(), "127.0.0.1"),
         2,
         {QStringLiteral("tavrine: %1 line 3 skipped: Port \"99999\" is not a number from 1 to 65535\n"),
          QStringLiteral("tavrine: %1 line 4 skipped: Port \"80x\" is not a number from 1 to 65535\n"),
          QStringLiteral("tavrine: %1 line 5 skipped: Port \"0\" is not a number from 1 to 65535\n")},
         {QStringLiteral("Line 1: Header line, skipping..."), QStringLiteral("Successfully imported 2 tasks"),
          QStringLiteral("Error connecting to 127.0.0.1: Connection refused (port %1)").arg(closed_port)},
         {QStringLiteral("line 1 "), QStringLiteral("line 2 "), QStringLiteral("line 6 "), QStringLiteral("skipping")}},
    };
    for (const file_case& c : cases) {
        program.write(QStringLiteral("lines.csv"), c.content);
        const QString csv = program.path(QStringLiteral("lines.csv"));
        EXPECT_EQ(program.run({QStringLiteral("--batch"), csv}, service.installation_environment()), c.code)
            << c.what << "\n"
            << program.output.toStdString();
        for (const QString& text : c.errors)
            EXPECT_TRUE(program.errors.contains(text.arg(csv))) << c.what << ": " << text.toStdString() << "\n"
                                                                << program.errors.toStdString();
        for (const QString& text : c.log)
            EXPECT_TRUE(program.output.contains(text)) << c.what << ": " << text.toStdString() << "\n"
                                                       << program.output.toStdString();
        for (const QString& text : c.not_in_errors)
            EXPECT_FALSE(program.errors.contains(text)) << c.what << ": " << text.toStdString() << "\n"
                                                        << program.errors.toStdString();
    }

    // A file whose name holds a placeholder is named as it is, with its line and reason.
    program.write(QStringLiteral("lines%1.csv"), "a title line\n" + line(one));
    const QString placeholder = program.path(QStringLiteral("lines%1.csv"));
    EXPECT_EQ(program.run({QStringLiteral("--batch"), placeholder}, service.installation_environment()), 2)
        << program.output.toStdString();
    EXPECT_TRUE(program.errors.contains(QStringLiteral("tavrine: ") + placeholder +
                                        QStringLiteral(" line 1 skipped: Malformed line\n")))
        << program.errors.toStdString();
}

// The encrypted field of a six-field line is read as its decimal value: not 0 means the password
// is an envelope, a word means a plain password. Only the shape that a comma after the password of
// a five-field line makes (a flag that is no number and an empty password) leaves the line out,
// with its reason, so that no device is asked to log in with an empty password it was not given.
// A flag not 0 with a password that is no envelope leaves the line out too, saying whether the
// password is empty or no Base64 text.
TEST_F(batch_run_test, the_encrypted_field_is_read_as_its_value_and_only_a_trailing_comma_leaves_the_line_out)
{
    ASSERT_TRUE(program.ok());
    const QByteArray key(32, '\x5a');
    program.write(QStringLiteral("tq.config"), "[General]\nexport_password_key=" + key.toHex() + "\n");
    enum class password { plain, envelope, none, no_base64 };
    enum class outcome { flashed, trailing_comma, empty_envelope, no_base64 };
    struct flag_case {
        const char* what;
        QString flag;  // %1: the device's password
        password given;
        outcome expected;
    };
    const std::vector<flag_case> cases{
        {"flag 0, a plain password", QStringLiteral("0"), password::plain, outcome::flashed},
        {"flag 1, an envelope", QStringLiteral("1"), password::envelope, outcome::flashed},
        {"flag 2, an envelope", QStringLiteral("2"), password::envelope, outcome::flashed},
        {"flag 01, an envelope", QStringLiteral("01"), password::envelope, outcome::flashed},
        {"flag 00, a plain password", QStringLiteral("00"), password::plain, outcome::flashed},
        {"a word, a plain password", QStringLiteral("no"), password::plain, outcome::flashed},
        {"-1, a plain password", QStringLiteral("-1"), password::plain, outcome::flashed},
        {"an empty flag, a plain password", QString(), password::plain, outcome::flashed},
        {"flag 0, no password", QStringLiteral("0"), password::none, outcome::flashed},
        {"an empty flag, no password", QString(), password::none, outcome::flashed},
        {"flag 2, no password", QStringLiteral("2"), password::none, outcome::empty_envelope},
        {"flag 1, no password", QStringLiteral("1"), password::none, outcome::empty_envelope},
        {"flag 1, a password that is no Base64 text", QStringLiteral("1"), password::no_base64, outcome::no_base64},
        {"a comma after the password", QStringLiteral("%1"), password::none, outcome::trailing_comma},
        {"a word, no password", QStringLiteral("no"), password::none, outcome::trailing_comma},
        {"-1, no password", QStringLiteral("-1"), password::none, outcome::trailing_comma},
    };
    ASSERT_TRUE(devsim.start_random(int(cases.size()), [&cases](QList<devsim_device>& d) {
        test_support::core_fixture_quick(d);
        // A device logged in to without a password has none; the others keep their own.
        for (int i = 0; i < d.size(); ++i)
            if (cases[std::size_t(i)].given == password::none && !cases[std::size_t(i)].flag.contains(QLatin1Char('%')))
                d[i].password.clear();
    })) << devsim.error().toStdString();
    ASSERT_TRUE(start_service()) << service.error().toStdString();
    QByteArray csv;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const flag_case& c = cases[i];
        const devsim_device& d = devsim.device(int(i));
        QString password_field;
        if (c.given == password::plain)
            password_field = d.password;
        else if (c.given == password::envelope)
            password_field = QString::fromLatin1(envelope_encrypt(d.password.toUtf8(), key).toBase64());
        else if (c.given == password::no_base64)
            password_field = QStringLiteral("no envelope!");
        const QString flag = c.flag.contains(QLatin1Char('%')) ? c.flag.arg(d.password) : c.flag;
        csv += QStringLiteral("%1,%2,%3,%4,%5,%6\n")
                   .arg(d.id, d.address, QString::number(d.port), d.user, flag, password_field)
                   .toUtf8();
    }
    program.write(QStringLiteral("flags.csv"), csv);
    const QString file = program.path(QStringLiteral("flags.csv"));

    EXPECT_EQ(program.run({QStringLiteral("--batch"), file}, service.installation_environment()), 2)
        << program.output.toStdString();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const flag_case& c = cases[i];
        const devsim_device& d = devsim.device(int(i));
        const QString skipped = QStringLiteral("tavrine: %1 line %2 skipped: ").arg(file).arg(i + 1);
        const QString trailing = skipped +
            QStringLiteral("Malformed line: the encrypted field is not a number and the password field is empty, as "
                           "when a five-field line ends with a comma\n");
        const QString empty_envelope = skipped + d.address + QStringLiteral(": Encrypted password is empty\n");
        const QString no_base64 =
            skipped + d.address + QStringLiteral(": Encrypted password is not valid Base64 text\n");
        EXPECT_EQ(program.errors.count(trailing), c.expected == outcome::trailing_comma ? 1 : 0)
            << c.what << "\n"
            << program.errors.toStdString();
        EXPECT_EQ(program.errors.count(empty_envelope), c.expected == outcome::empty_envelope ? 1 : 0)
            << c.what << "\n"
            << program.errors.toStdString();
        EXPECT_EQ(program.errors.count(no_base64), c.expected == outcome::no_base64 ? 1 : 0)
            << c.what << "\n"
            << program.errors.toStdString();
        const bool flashed = c.expected == outcome::flashed;
        EXPECT_EQ(program.output.contains(QStringLiteral("%1: Done upgrading").arg(d.id)), flashed)
            << c.what << "\n"
            << program.output.toStdString();
        const QJsonArray logins = devsim.record(d.id).value(QStringLiteral("logins")).toArray();
        EXPECT_EQ(logins.isEmpty(), !flashed) << c.what;
        for (const QJsonValue& login : logins)
            EXPECT_EQ(login.toObject().value(QStringLiteral("ret")).toInt(), 100) << c.what;
    }
    // The reason never quotes the field, which may be the password.
    const QString moved = devsim.device(int(cases.size()) - 3).password;
    ASSERT_FALSE(moved.isEmpty());
    EXPECT_FALSE(program.output.contains(moved)) << program.output.toStdString();
}

// A text of megabytes in the task file (a name, a host, a user, a port) or from a device (its
// serial, hardware and version, as long as a device's answer may be) is quoted shortened in every
// line that names it, its start and its end kept.
TEST_F(batch_run_test, huge_texts_from_the_task_file_and_the_devices_are_shortened_in_every_line)
{
    ASSERT_TRUE(program.ok());
    const auto huge = [](const QString& what, int size) {
        return what + QStringLiteral("-starts-") + QString(size, QLatin1Char('x')) + QStringLiteral("-ends-") + what;
    };
    const int megabytes = 10 * 1000 * 1000;
    const QString name = huge(QStringLiteral("name"), megabytes);
    const QString host = huge(QStringLiteral("host"), megabytes);
    const QString user = huge(QStringLiteral("user"), megabytes);
    const QString port = QString(megabytes, QLatin1Char('7'));
    const QString serial = huge(QStringLiteral("serial"), 8000);
    const QString hardware = huge(QStringLiteral("hardware"), 8000);
    const QString version = huge(QStringLiteral("version"), 8000);
    ASSERT_TRUE(devsim.start_random(3, [&](QList<devsim_device>& d) {
        test_support::core_fixture_quick(d);
        d[1].serial = serial;
        d[1].hardware = hardware;
        d[1].version = version;
    })) << devsim.error().toStdString();
    ASSERT_TRUE(start_service()) << service.error().toStdString();
    const devsim_device& named = devsim.device(0);
    const devsim_device& talkative = devsim.device(1);
    const devsim_device& other = devsim.device(2);
    const auto line = [](const QString& label, const QString& address, const QString& port_text, const QString& login,
                         const QString& password) {
        return QStringLiteral("%1,%2,%3,%4,%5\n").arg(label, address, port_text, login, password).toUtf8();
    };
    program.write(
        QStringLiteral("huge.csv"),
        line(name, named.address, QString::number(named.port), named.user, named.password) +
            line(talkative.id, talkative.address, QString::number(talkative.port), talkative.user, talkative.password) +
            line(QStringLiteral("far"), host, QString(), QString(), QStringLiteral("x")) +
            line(QStringLiteral("stranger"), other.address, QString::number(other.port), user, other.password) +
            line(QStringLiteral("odd-port"), QStringLiteral("127.0.0.1"), port, QString(), QString()));

    EXPECT_EQ(program.run({QStringLiteral("--batch"), program.path(QStringLiteral("huge.csv"))},
                          service.installation_environment()),
              2)
        << program.output.left(20000).toStdString();
    QFile session(program.path(QStringLiteral("blackbox.log")));
    ASSERT_TRUE(session.open(QIODevice::ReadOnly));
    const QString log = QString::fromUtf8(session.readAll());
    EXPECT_EQ(program.count(QStringLiteral(": Done upgrading")), 2) << program.output.left(20000).toStdString();
    for (const QString& text : {program.output, log}) {
        EXPECT_LT(text.size(), 200000);
        for (const QString& l : text.split(QLatin1Char('\n')))
            EXPECT_LE(l.size(), 1000) << l.left(300).toStdString();
        // Each text is still recognised by its start and its end.
        for (const QString& outside : {name, host, port, serial, hardware, version})
            EXPECT_TRUE(text.contains(outside.left(20)) && text.contains(outside.right(20)))
                << outside.left(20).toStdString() << "\n"
                << text.left(20000).toStdString();
    }
    EXPECT_TRUE(program.output.contains(QStringLiteral("%1: Done upgrading").arg(log_text::shortened(name))))
        << program.output.left(20000).toStdString();
    EXPECT_TRUE(program.errors.contains(
        QStringLiteral("line 5 skipped: Port \"%1\" is not a number from 1 to 65535").arg(log_text::shortened(port))))
        << program.errors.left(20000).toStdString();
}

// Under a Russian locale the help, the notes on the task file's lines and the missing
// installation read in Russian; the help names every form of the task file.
TEST_F(batch_run_test, a_russian_locale_gets_the_help_and_the_task_file_notes_in_russian)
{
    ASSERT_TRUE(program.ok());
    ASSERT_TRUE(devsim.start_random(1, test_support::core_fixture_quick)) << devsim.error().toStdString();
    QProcessEnvironment russian = QProcessEnvironment::systemEnvironment();
    for (const char* variable : {"TAVRINE_INSTALL_ID", "TAVRINE_INSTALL_KEY", "TAVRINE_SERVER", "LANGUAGE"})
        russian.remove(QLatin1String(variable));
    russian.insert(QStringLiteral("LC_ALL"), QStringLiteral("ru_RU.UTF-8"));
    russian.insert(QStringLiteral("LANG"), QStringLiteral("ru_RU.UTF-8"));

    EXPECT_EQ(program.run({QStringLiteral("--help")}, russian), 0) << program.output.toStdString();
    for (const char* text :
         {"Использование:", "Параметры:", "Пакетный режим", "\"имя,узел,порт,пользователь,зашифрован,пароль\"",
          "Идентификатор, ключ и сервер установки читаются из\n"})
        EXPECT_TRUE(program.output.contains(QString::fromUtf8(text))) << text << "\n" << program.output.toStdString();
    EXPECT_FALSE(program.output.contains(QStringLiteral("Displays"))) << program.output.toStdString();

    program.write(QStringLiteral("lines.csv"),
                  "host,port,user,password\n" + line(devsim.device(0), "99999") + line(devsim.device(0)));
    const QString csv = program.path(QStringLiteral("lines.csv"));
    EXPECT_EQ(program.run({QStringLiteral("--batch"), csv}, russian), 2) << program.output.toStdString();
    for (const char* text : {"Строка 1: Строка заголовка, пропускается...",
                             "Строка 2: Порт \"99999\" не число от 1 до 65535, пропускается...",
                             "Нет данных установки: идентификатор и ключ установки не заданы (искались в ",
                             "и в переменных окружения TAVRINE_INSTALL_ID, TAVRINE_INSTALL_KEY и TAVRINE_SERVER); "
                             "обращений к удалённым службам не будет."})
        EXPECT_TRUE(program.output.contains(QString::fromUtf8(text))) << text << "\n" << program.output.toStdString();
    // The line left out is named once, with its cause.
    EXPECT_TRUE(program.errors.contains(
        QString::fromUtf8("tavrine: %1, строка 2 пропущена: Порт \"99999\" не число от 1 до 65535\n").arg(csv)))
        << program.errors.toStdString();
    for (const char* english : {"skipping", "Header line", "no installation identifier"})
        EXPECT_FALSE(program.output.contains(QLatin1String(english))) << english << "\n"
                                                                      << program.output.toStdString();
}

// A start-up script that would run for ten minutes or for ever: the first signal stops it as
// the program's end does, and the run after it starts no device.
TEST_F(batch_run_test, signal_during_a_start_up_script_stops_the_script_and_the_run_before_any_device)
{
    ASSERT_TRUE(program.ok());
    ASSERT_TRUE(devsim.start_random(3, test_support::core_fixture_quick)) << devsim.error().toStdString();
    ASSERT_TRUE(start_service()) << service.error().toStdString();
    program.write(QStringLiteral("start.tqs"),
                  "print start-up script running (commands)\nsleep 600\nprint start-up script ends\n");
    program.write(QStringLiteral("start.lua"),
                  "tavrine.log('start-up script running (Lua)')\n"
                  "while true do end\n"
                  "tavrine.log('start-up script ends')\n");
    const struct {
        int number;
        const char* list;
    } cases[] = {
        {SIGTERM, "start.tqs;1;0"},
        {SIGINT, "start.tqs;1;0"},
        {SIGINT, "start.lua;1;1"},
        // The second script of the list does not start once the first was stopped.
        {SIGTERM, "start.lua;1;1;;start.tqs;1;0"},
    };
    for (const auto& c : cases) {
        const QString name = c.number == SIGTERM ? QStringLiteral("SIGTERM") : QStringLiteral("SIGINT");
        SCOPED_TRACE(name.toStdString() + " " + c.list);
        program.write(QStringLiteral("tq.config"), QByteArray("[Autorun]\nenabled=true\nlist=\"") + c.list + "\"\n");
        QProcess process;
        program.start(process, {QStringLiteral("--batch"), program.task_file(devsim.devices())},
                      service.installation_environment());
        const QString before = read_until(process, QStringLiteral("start-up script running"));
        ASSERT_FALSE(before.isEmpty());
        ASSERT_EQ(::kill(pid_t(process.processId()), c.number), 0);
        EXPECT_EQ(program.finish(process, 30000), 2) << program.output.toStdString();
        program.output.prepend(before);
        EXPECT_FALSE(program.output.contains(QStringLiteral("start-up script ends"))) << program.output.toStdString();
        if (QByteArray(c.list).startsWith("start.lua")) {
            EXPECT_FALSE(program.output.contains(QStringLiteral("(commands)"))) << program.output.toStdString();
        }
        expect_stopped_before_any_device(name);
        EXPECT_EQ(program.count(QStringLiteral(": Done upgrading")), 0);
    }
}

namespace {

// A program that starts with the signal already sent: held back (blocked) by the time it
// begins, as a signal that came before the program could act on it.
class signalled_at_start : public QProcess {
public:
    explicit signalled_at_start(int number) : number_(number) { }

protected:
    void setupChildProcess() override
    {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, number_);
        ::sigprocmask(SIG_BLOCK, &set, nullptr);
        ::raise(number_);
    }

private:
    int number_;
};

// Whether the process blocks or catches the signal (its /proc status).
bool takes_signal(qint64 pid, int number)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (!line.startsWith("SigBlk:") && !line.startsWith("SigCgt:"))
            continue;
        if ((line.mid(7).trimmed().toULongLong(nullptr, 16) >> (number - 1)) & 1)
            return true;
    }
    return false;
}

// Whether the process holds a file open whose name ends so.
bool holds_open(qint64 pid, const QString& name)
{
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QString& fd : fds.entryList(QDir::Files | QDir::System))
        if (QFile::symLinkTarget(fds.filePath(fd)).endsWith(name))
            return true;
    return false;
}

}  // namespace

// A stop signal whenever it comes during the start, from before the program could act on it to
// the reading of its task file, stops the run before any device with the promised lines and
// exit code 2. The task file is a pipe that the test fills only once the signal is sent, so
// that no run can begin before it.
TEST_F(batch_run_test, signal_at_any_moment_of_the_start_stops_the_run_before_any_device_with_exit_2)
{
    ASSERT_TRUE(program.ok());
    ASSERT_TRUE(devsim.start_random(2, test_support::core_fixture_quick)) << devsim.error().toStdString();
    QFile written(program.task_file(devsim.devices()));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QByteArray list = written.readAll();
    const QString fifo = program.path(QStringLiteral("list.fifo"));
    enum class moment {
        before_the_program,
        as_it_takes_the_signal,
        once_its_log_is_open,
        as_its_run_starts,
        while_it_reads_its_task_file
    };
    const struct {
        moment when;
        int number;
    } cases[] = {
        {moment::before_the_program, SIGINT},
        {moment::before_the_program, SIGTERM},
        {moment::as_it_takes_the_signal, SIGINT},
        {moment::as_it_takes_the_signal, SIGTERM},
        {moment::once_its_log_is_open, SIGTERM},
        {moment::as_its_run_starts, SIGINT},
        {moment::while_it_reads_its_task_file, SIGTERM},
    };
    for (const auto& c : cases) {
        const QString name = c.number == SIGTERM ? QStringLiteral("SIGTERM") : QStringLiteral("SIGINT");
        SCOPED_TRACE(name.toStdString() + " at moment " + std::to_string(static_cast<int>(c.when)));
        QFile::remove(fifo);
        ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        // Held open for writing, the pipe has its writer from the start: the program waits for
        // the list.
        const int writer = ::open(QFile::encodeName(fifo).constData(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(writer, 0);
        signalled_at_start early(c.number);
        QProcess plain;
        QProcess& process = c.when == moment::before_the_program ? early : plain;
        program.start(process, {QStringLiteral("--batch"), QStringLiteral("--offline"), fifo},
                      QProcessEnvironment::systemEnvironment());
        ASSERT_TRUE(process.waitForStarted());
        const qint64 pid = process.processId();
        const auto running = [&process] { return process.state() != QProcess::NotRunning; };
        if (c.when == moment::as_it_takes_the_signal) {
            EXPECT_TRUE(wait_until([&] { return takes_signal(pid, c.number) || !running(); }));
        } else if (c.when == moment::once_its_log_is_open) {
            EXPECT_TRUE(wait_until([&] { return holds_open(pid, QStringLiteral("/blackbox.log")) || !running(); }));
        } else if (c.when == moment::as_its_run_starts) {
            EXPECT_FALSE(read_until(process, QStringLiteral("Running in batch mode")).isEmpty());
        }
        const auto reading = [&] { return holds_open(pid, QStringLiteral("/list.fifo")) || !running(); };
        if (c.when == moment::while_it_reads_its_task_file) {
            EXPECT_TRUE(wait_until(reading));
        }
        if (c.when != moment::before_the_program) {
            EXPECT_TRUE(running());
            EXPECT_EQ(::kill(pid_t(pid), c.number), 0);
        }
        // A pipe that no program holds open loses what was written to it.
        EXPECT_TRUE(wait_until(reading));
        EXPECT_EQ(::write(writer, list.constData(), std::size_t(list.size())), list.size());
        ::close(writer);

        EXPECT_EQ(program.finish(process, 30000), 2) << program.output.toStdString();
        expect_stopped_before_any_device(name);
    }
}

TEST_F(batch_run_test, first_signal_after_which_every_device_still_succeeds_ends_with_0)
{
    ASSERT_TRUE(program.ok());
    // Two devices that take about two seconds to install, both running at once: the stop
    // leaves none of them undone.
    ASSERT_TRUE(devsim.start_random(2, [](QList<devsim_device>& d) {
        test_support::core_fixture_quick(d);
        for (devsim_device& one : d) {
            one.faults.insert(QStringLiteral("progress"), QJsonArray{20, 40, 60, 80, 100, 515});
            one.faults.insert(QStringLiteral("progress_interval_ms"), 300);
        }
    })) << devsim.error().toStdString();
    ASSERT_TRUE(start_service()) << service.error().toStdString();
    QProcess process;
    program.start(process, {QStringLiteral("--batch"), program.task_file(devsim.devices())},
                  service.installation_environment());
    QString before;
    while (before.count(QStringLiteral(": Now upgrading the device")) < 2) {
        ASSERT_TRUE(process.waitForReadyRead(60000)) << before.toStdString();
        before += QString::fromUtf8(process.readAllStandardOutput());
    }
    ASSERT_EQ(::kill(pid_t(process.processId()), SIGTERM), 0);
    EXPECT_EQ(program.finish(process), 0) << program.output.toStdString();
    program.output.prepend(before);
    EXPECT_TRUE(program.errors.contains(QStringLiteral("tavrine: SIGTERM: stopping"))) << program.errors.toStdString();
    EXPECT_FALSE(program.errors.contains(QStringLiteral("left undone by the stop"))) << program.errors.toStdString();
    EXPECT_EQ(program.count(QStringLiteral(": Done upgrading")), 2) << program.output.toStdString();
    EXPECT_EQ(service.requests(QStringLiteral("confirm")).size(), 2);
}

// A device that takes the connection and never answers holds its login for every attempt's
// wait: the first signal leaves it undone at once and names it, as a device not begun.
TEST_F(batch_run_test, first_signal_leaves_a_device_still_logging_in_undone_and_names_it)
{
    ASSERT_TRUE(program.ok());
    std::uint16_t port = 0;
    const int listener = listen_on_loopback(port, 4);
    ASSERT_GE(listener, 0);
    ASSERT_TRUE(service.start(QJsonObject{{"devices", QJsonObject{}}})) << service.error().toStdString();
    program.write(QStringLiteral("mute.csv"), QStringLiteral("mute,127.0.0.1,%1,admin,pw\n").arg(port).toUtf8());
    QProcess process;
    program.start(process, {QStringLiteral("--batch"), program.path(QStringLiteral("mute.csv"))},
                  service.installation_environment());

    // The login request has come, and nothing will answer it.
    pollfd waiting{listener, POLLIN, 0};
    ASSERT_EQ(::poll(&waiting, 1, 60000), 1);
    const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(connection, 0);
    pollfd request{connection, POLLIN, 0};
    EXPECT_EQ(::poll(&request, 1, 60000), 1);
    ASSERT_EQ(::kill(pid_t(process.processId()), SIGINT), 0);
    // Without the stop the login would wait 90 s in all; a minute is beyond any stop's end.
    EXPECT_EQ(program.finish(process, 60000), 2) << program.output.toStdString();
    ::close(connection);
    ::close(listener);
    EXPECT_TRUE(program.errors.contains(QStringLiteral("tavrine: SIGINT: stopping"))) << program.errors.toStdString();
    EXPECT_TRUE(program.errors.contains(QStringLiteral("tavrine: 1 device(s) left undone by the stop:")))
        << program.errors.toStdString();
    EXPECT_TRUE(program.errors.contains(QStringLiteral("tavrine:   mute: stopped before the device let it in")))
        << program.errors.toStdString();
    EXPECT_EQ(program.count(QStringLiteral("mute: Not done: the run was stopped before the device let it in")), 1)
        << program.output.toStdString();
    EXPECT_EQ(program.count(QStringLiteral("Can't login")), 0) << program.output.toStdString();
}

// Six devices, one updated and confirmed; the five others end otherwise, before the first signal
// (a refused login, a flash the service does not confirm, an upload the device cuts off) or after
// it (one whose install the stop let end and the service does not confirm), or are left undone
// by it (one still logging in). With standard output gone where no one reads it, standard error
// names each of the five with its cause.
TEST_F(batch_run_test, after_the_first_signal_standard_error_names_every_device_not_updated_with_its_cause)
{
    ASSERT_TRUE(program.ok());
    enum { refused = 0, unconfirmed = 1, cut = 2, confirmed_late = 3, logging_in = 4, updated = 5 };
    ASSERT_TRUE(devsim.start_random(6, [](QList<devsim_device>& d) {
        test_support::core_fixture_quick(d);
        d[cut].faults.insert(QStringLiteral("drop_after_chunks"), 3);
        d[confirmed_late].faults.insert(QStringLiteral("hold"), QJsonArray{1520});
        d[logging_in].faults.insert(QStringLiteral("hold"), QJsonArray{1000});
    })) << devsim.error().toStdString();
    const QList<devsim_device> devices = devsim.devices();
    QJsonObject offers;
    for (const devsim_device& d : devices) {
        QJsonObject offer = pending_offer(QStringLiteral("fw_a"));
        if (d.id == devices.at(unconfirmed).id || d.id == devices.at(confirmed_late).id)
            offer.insert(QStringLiteral("confirm_text"), QStringLiteral("NO"));
        offers.insert(d.serial, offer);
    }
    ASSERT_TRUE(service.start(
        QJsonObject{{"firmware", QJsonObject{{"fw_a", QJsonObject{{"size", 400000}}}}}, {"devices", offers}}))
        << service.error().toStdString();
    QProcess process;
    program.start(process,
                  {QStringLiteral("--batch"), program.task_file(devices, {{refused, QStringLiteral("wrong")}})},
                  service.installation_environment());
    // Four devices have ended; one waits for its install to begin, one for its login.
    const QString before = read_until(process, QStringLiteral(": Flow ended"), 4);
    ASSERT_FALSE(before.isEmpty());
    const auto received = [&](const devsim_device& d, int id) {
        for (const QJsonValue& m : devsim.record(d.id).value(QStringLiteral("messages")).toArray())
            if (m.toObject().value(QStringLiteral("id")).toInt() == id)
                return true;
        return false;
    };
    ASSERT_TRUE(wait_until(
        [&] { return received(devices.at(confirmed_late), 1520) && received(devices.at(logging_in), 1000); }, 60000));
    ASSERT_EQ(::kill(pid_t(process.processId()), SIGINT), 0);
    process.setReadChannel(QProcess::StandardError);
    const QString stopping = read_until(process, QStringLiteral("SIGINT: stopping"));
    ASSERT_FALSE(stopping.isEmpty());
    ASSERT_TRUE(devsim.set_faults(devices.at(confirmed_late).id, QJsonObject{{"hold", QJsonArray()}}));
    EXPECT_EQ(program.finish(process), 2) << program.output.toStdString();
    program.output.prepend(before);
    program.errors.prepend(stopping);
    EXPECT_EQ(program.count(devices.at(updated).id + QStringLiteral(": Done upgrading")), 1)
        << program.output.toStdString();

    const QStringList lines = program.errors.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const int undone = lines.indexOf(QStringLiteral("tavrine: 1 device(s) left undone by the stop:"));
    const int failed = lines.indexOf(QStringLiteral("tavrine: 4 device(s) failed for another cause:"));
    ASSERT_GE(undone, 0) << program.errors.toStdString();
    ASSERT_GT(failed, undone) << program.errors.toStdString();
    EXPECT_EQ(lines.value(undone + 1),
              QStringLiteral("tavrine:   %1: stopped before the device let it in").arg(devices.at(logging_in).id));
    const QString not_confirmed =
        QStringLiteral("Flashed, but not confirmed: Can't confirm the device firmware upgrade to the service");
    const struct {
        int device;
        QString cause;  // how the named cause begins
    } named[] = {
        {refused, QStringLiteral("Error 2: Incorrect login or password when connecting to ")},
        {unconfirmed, not_confirmed},
        {cut, QStringLiteral("Failed to upgrade: ")},
        {confirmed_late, not_confirmed},
    };
    const QStringList listed = lines.mid(failed + 1);
    EXPECT_EQ(listed.size(), 4) << program.errors.toStdString();
    for (const auto& n : named) {
        const QString start = QStringLiteral("tavrine:   %1: %2").arg(devices.at(n.device).id, n.cause);
        EXPECT_EQ(listed.filter(QRegularExpression(QLatin1Char('^') + QRegularExpression::escape(start))).size(), 1)
            << start.toStdString() << "\n"
            << program.errors.toStdString();
    }
    EXPECT_FALSE(program.errors.contains(devices.at(updated).id + QLatin1Char(':'))) << program.errors.toStdString();
}

namespace {

// A program whose files may grow to `limit` bytes, as under `ulimit -f`: the system ends a
// process that writes past it (SIGXFSZ) unless the process itself ignores that.
class file_size_limited_process : public QProcess {
public:
    explicit file_size_limited_process(rlim_t limit) : limit_(limit) { }

protected:
    void setupChildProcess() override
    {
        ::signal(SIGXFSZ, SIG_DFL);
        const rlimit limit{limit_, limit_};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            ::_exit(126);
    }

private:
    rlim_t limit_;
};

}  // namespace

TEST_F(batch_run_test, failed_cache_write_is_one_line_with_its_cause_and_the_device_is_still_flashed)
{
    ASSERT_TRUE(program.ok());
    ASSERT_TRUE(devsim.start_random(1, test_support::core_fixture_quick)) << devsim.error().toStdString();
    ASSERT_TRUE(start_service()) << service.error().toStdString();
    const QString csv = program.task_file(devsim.devices());

    // The firmware (400,000 bytes) does not fit under the limit; the log and settings do.
    file_size_limited_process limited(200000);
    program.start(limited, {QStringLiteral("--batch"), csv}, service.installation_environment());
    EXPECT_EQ(program.finish(limited), 0) << program.output.toStdString();
    EXPECT_EQ(program.count(QStringLiteral(": Done upgrading")), 1) << program.output.toStdString();
    EXPECT_EQ(program.count(QStringLiteral("Firmware cached")), 0) << program.output.toStdString();
    EXPECT_EQ(program.count(QStringLiteral("Error adding to the cache file: ")), 1) << program.output.toStdString();
    EXPECT_EQ(program.count(QStringLiteral("File too large")), 1) << program.output.toStdString();
    // The cache was put back as it was: the next run reads it and adds the firmware.
    EXPECT_LT(QFile(program.path(QStringLiteral("cache.tqpack"))).size(), 200000);

    ASSERT_EQ(program.run({QStringLiteral("--batch"), csv}, service.installation_environment()), 0)
        << program.output.toStdString();
    EXPECT_EQ(program.count(QStringLiteral("Firmware cached")), 1) << program.output.toStdString();
    EXPECT_EQ(program.count(QStringLiteral("Error adding to the cache file")), 0) << program.output.toStdString();
    EXPECT_FALSE(program.output.contains(QStringLiteral("Failed to load the cache file")))
        << program.output.toStdString();
}
