#include "device/scanner.h"

#include "device/netip/dvr_networking.h"
#include "device/netip/packet.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QUdpSocket>

#include <algorithm>
#include <cstring>

namespace {

// The kind of a record that carries what the device reported about itself.
constexpr std::int32_t device_data_kind = 0;

}  // namespace

scanner::scanner(QObject* parent) : QThread(parent), loggable("scanner") { }

scanner::~scanner()
{
    stopping_ = true;
    interrupted_ = true;
    // Every wait of a round is bounded by wait_ms and stopping_ is checked after each, so this
    // join ends within about one wait.
    wait();
}

void scanner::scan_once()
{
    if (isRunning())
        return;
    interrupted_ = false;
    single_round_ = true;
    start(QThread::InheritPriority);
}

void scanner::scan_continuous(std::uint64_t limit)
{
    if (isRunning())
        return;
    interrupted_ = false;
    single_round_ = false;
    device_limit_ = limit;
    start(QThread::InheritPriority);
}

void scanner::interrupt()
{
    interrupted_ = true;
}

bool scanner::is_running() const
{
    return isRunning();
}

bool scanner::is_continuous() const
{
    return !single_round_;
}

QMap<mac, device> scanner::devices() const
{
    QMutexLocker lock(&known_lock_);
    return known_;
}

int scanner::known_count() const
{
    QMutexLocker lock(&known_lock_);
    return known_.size();
}

void scanner::run()
{
    {
        QMutexLocker lock(&known_lock_);
        known_.clear();
    }
    if (single_round_) {
        scan_round();
    } else {
        while (!interrupted_ && !stopping_ && static_cast<std::uint64_t>(known_count()) < device_limit_) {
            if (!scan_round())
                break;
        }
    }
    const bool was_interrupted = interrupted_.exchange(false);
    emit done(was_interrupted);
}

bool scanner::wait_datagrams(QUdpSocket& socket, int timeout_ms, const QDeadlineTimer& round_end) const
{
    const QDeadlineTimer wait_end(timeout_ms);
    while (!socket.hasPendingDatagrams()) {
        const qint64 left = std::min(wait_end.remainingTime(), round_end.remainingTime());
        if (must_stop() || left <= 0)
            return false;
        // A socket that is no longer bound returns at once and would only spin here.
        if (!socket.waitForReadyRead(static_cast<int>(std::min<qint64>(left, stop_check_ms))) &&
            socket.state() != QAbstractSocket::BoundState)
            return false;
    }
    return true;
}

bool scanner::scan_round()
{
    QUdpSocket socket;
    // Devices answer to the search port, so the socket must hold it even while another program
    // (or another search) does too; when it cannot, the answers that still reach us are used.
    socket.bind(QHostAddress::AnyIPv4, search_port, QUdpSocket::ShareAddress);
    QMap<mac, device> seen;

    const netip::packet search = netip::packet::discovery_datagram();
    char request[netip::packet::header_size] = {};
    std::size_t request_size = sizeof request;
    const bool built = search.serialize(request, request_size);
    const qint64 written = built
        ? socket.writeDatagram(request, static_cast<qint64>(request_size), QHostAddress::Broadcast, search_port)
        : -1;
    if (written < static_cast<qint64>(netip::packet::header_size)) {
        TAVRINE_LOG(log_level::error, "Невозможно передать UDP датаграмму");
        return false;
    }

    // Datagrams that keep coming (other tools search too) must not hold the round open.
    const QDeadlineTimer round_end(round_limit_ms_);
    wait_datagrams(socket, wait_ms, round_end);
    const bool limited = !single_round_;
    while (!must_stop() && !round_end.hasExpired() && socket.hasPendingDatagrams()) {
        TAVRINE_LOG(log_level::debug, "Входящая датаграмма...");
        const qint64 size = socket.pendingDatagramSize();
        if (size < static_cast<qint64>(min_answer_size)) {
            TAVRINE_LOG(log_level::debug, "Входящая датаграмма слишком мала, пропускаем... наша датаграмма поиска?..");
            char discard = 0;
            socket.readDatagram(&discard, sizeof discard);
            if (!wait_datagrams(socket, wait_ms, round_end))
                break;
            continue;
        }

        // One byte more than the datagram, zero, so that the text always ends inside the buffer.
        QByteArray buffer(static_cast<int>(size) + 1, '\0');
        QHostAddress sender;
        const qint64 got = socket.readDatagram(buffer.data(), size, &sender);
        device dev;
        if (got >= 0 && read_answer(buffer.constData(), static_cast<std::size_t>(got), dev)) {
            dev.host = QHostAddress(sender.toIPv4Address()).toString();
            if (dev.host == QLatin1String("255.255.255.127")) {
                // What an unconvertible sender address reads as; the answer itself is still good.
                TAVRINE_LOG(log_level::error, "Ошибка преобразования адреса %s",
                            sender.toString().toUtf8().constData());
            }
            dev.kind = device_data_kind;
            seen.insert(dev.mac, dev);

            bool is_new = false;
            {
                QMutexLocker lock(&known_lock_);
                if (!known_.contains(dev.mac)) {
                    known_.insert(dev.mac, dev);
                    is_new = true;
                }
            }
            if (is_new) {
                TAVRINE_LOG(log_level::debug, "Новое устройство %s", dev.mac.to_string().toUtf8().constData());
                emit device_found(dev.mac, dev);
            }
        }

        if (limited && static_cast<std::uint64_t>(known_count()) >= device_limit_)
            break;
        wait_datagrams(socket, wait_ms, round_end);
    }

    // A round cut short has not heard every device: nobody is lost by it.
    if (must_stop()) {
        socket.close();
        return true;
    }

    QList<mac> lost;
    {
        QMutexLocker lock(&known_lock_);
        for (auto it = known_.cbegin(); it != known_.cend(); ++it) {
            if (!seen.contains(it.key()))
                lost.append(it.key());
        }
    }
    for (const mac& address : lost) {
        TAVRINE_LOG(log_level::debug,
                    "Устройство %s не найдено среди результатов предыдущего поиска, считаем утерянным",
                    address.to_string().toUtf8().constData());
    }
    for (const mac& address : lost) {
        TAVRINE_LOG(log_level::debug,
                    "Удаляем устройство %s из результатов предыдущего поиска, т.к. оно считается утерянным...",
                    address.to_string().toUtf8().constData());
        {
            QMutexLocker lock(&known_lock_);
            known_.remove(address);
        }
        emit device_lost(address);
    }
    socket.close();
    return true;
}

bool scanner::read_answer(const char* data, std::size_t size, device& dev) const
{
    if (data == nullptr || size < min_answer_size)
        return false;
    const char* text = data + netip::packet::header_size;
    const std::size_t room = size - netip::packet::header_size;
    const void* end = std::memchr(text, '\0', room);
    const std::size_t length = end != nullptr ? static_cast<std::size_t>(static_cast<const char*>(end) - text) : room;
    TAVRINE_LOG(log_level::debug, "Чтение информации об устройстве...");
    return parse_reply(fix_leading_zeros(QString::fromUtf8(text, static_cast<int>(length))), dev);
}

QString scanner::fix_leading_zeros(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral("\\:\\s?(\\d+)\\,"));
    // A replaced number is followed by its comma and the next match needs a colon, so one pass
    // over the original text gives what searching again after each replacement gives.
    QString out;
    out.reserve(text.size());
    int copied = 0;
    QRegularExpressionMatchIterator matches = pattern.globalMatch(text);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        const int start = match.capturedStart(1);
        out.append(text.midRef(copied, start - copied));
        bool fits = false;
        const int value = match.capturedRef(1).toInt(&fits, 10);
        out.append(fits ? QString::number(value) : QStringLiteral("0"));
        copied = match.capturedEnd(1);
    }
    out.append(text.midRef(copied));
    return out;
}

bool scanner::parse_reply(const QString& text, device& dev) const
{
    std::memset(&dev.net, 0, sizeof dev.net);
    bool text_numbers = false;
    if (!dvr_networking::json_to_netcommon(text, dev.net, text_numbers)) {
        TAVRINE_LOG(log_level::error, "JSON assignment failed");
        return false;
    }
    dev.net_text_numbers = text_numbers;

    SDK_CONFIG_NET_COMMON_V3 credentials{};
    bool ignored = false;
    if (!dvr_networking::json_to_netcommon_v3(text, credentials, ignored))
        return false;

    dev.mac = mac(fixed_field_text(dev.net.MAC));
    dev.port = static_cast<std::uint16_t>(dev.net.TCPPort);
    const QString user = fixed_field_text(credentials.Username);
    dev.user = user.isEmpty() ? QStringLiteral("admin") : user;
    // Devices send the stored hash of their password, never the password itself.
    dev.password = fixed_field_text(credentials.Password);
    dev.password_encrypted = !dev.password.isEmpty();
    return true;
}
