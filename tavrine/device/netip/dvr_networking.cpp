#include "device/netip/dvr_networking.h"

#include "device/netip/jsonaux.h"
#include "device/netip/messages.h"
#include "device/netip/packet_wrapper.h"

#include <QAbstractSocket>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QHostInfo>
#include <QTcpSocket>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

QByteArray utf8(const QString& text)
{
    return text.toUtf8();
}

// "15 s", "0.5 s": how long a wait lasted, as the cause of a failure names it, with the unit of
// the interface's language.
QString seconds_text(int ms)
{
    return dvr_networking::tr("%1 s").arg(QString::number(ms / 1000.0, 'g', 4));
}

// A connection failure names the port it tried: a wrong port in a task file shows in the cause.
QString on_port(const QString& cause, std::uint16_t port)
{
    return dvr_networking::tr("%1 (port %2)").arg(cause, QString::number(port));
}

// The system could make no socket for want of descriptors or memory.
bool is_resource_shortage(int error)
{
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

bool is_login_refusal(std::uint16_t code)
{
    return code == netip::ret::incorrect_password || code == netip::ret::user_locked ||
        code == netip::ret::user_blacklisted;
}

}  // namespace

dvr_networking::dvr_networking(QObject* parent) : QObject(parent), loggable("dvr networking"), socket_(new QTcpSocket())
{
}

dvr_networking::~dvr_networking()
{
    // The socket belongs to the thread that created this object; only there may it be torn
    // down at once, which also frees its descriptor without waiting for an event loop.
    if (socket_->thread() == QThread::currentThread()) {
        socket_->abort();
        delete socket_;
    } else {
        socket_->deleteLater();
    }
}

bool dvr_networking::connect_to(const QString& host, std::uint16_t port)
{
    if (socket_->state() != QAbstractSocket::UnconnectedState)
        socket_->abort();
    const QDeadlineTimer deadline(std::max(0, timeouts_.connect_ms));
    QList<QHostAddress> addresses;
    QHostAddress literal;
    if (literal.setAddress(host)) {
        addresses.append(literal);
    } else {
        const QHostInfo found = QHostInfo::fromName(host);
        addresses = found.addresses();
        if (addresses.isEmpty()) {
            note_cause(on_port(found.errorString(), port));
            return false;
        }
    }
    // Qt's own wait for a connection gives the attempt up when the wait's time ends, and a
    // wait in steps would end it after its first step (a lost SYN is only sent again after a
    // second): the connection is made here, and the socket takes it over once it stands.
    int error = 0;
    for (const QHostAddress& address : addresses) {
        const int fd = connect_in_steps(address, port, deadline, error);
        if (fd >= 0) {
            if (socket_->setSocketDescriptor(fd, QAbstractSocket::ConnectedState, QIODevice::ReadWrite))
                return true;
            ::close(fd);
            note_cause(on_port(socket_->errorString(), port));
            return false;
        }
        if (stop_requested() || error == ETIMEDOUT || is_resource_shortage(error))
            break;
    }
    if (stop_requested())
        note_cause(tr("stopped"));
    else if (error == ETIMEDOUT)
        note_cause(tr("no answer on port %1 within %2").arg(port).arg(seconds_text(timeouts_.connect_ms)));
    else if (is_resource_shortage(error))
        note_cause(tr("no socket could be made (%1)").arg(QString::fromLocal8Bit(std::strerror(error))));
    else
        note_cause(on_port(QString::fromLocal8Bit(std::strerror(error)), port));
    return false;
}

int dvr_networking::connect_in_steps(const QHostAddress& address, std::uint16_t port, const QDeadlineTimer& deadline,
                                     int& error) const
{
    sockaddr_storage peer{};
    socklen_t size = 0;
    if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        auto& in6 = reinterpret_cast<sockaddr_in6&>(peer);
        in6.sin6_family = AF_INET6;
        in6.sin6_port = htons(port);
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        std::memcpy(&in6.sin6_addr, &bytes, sizeof in6.sin6_addr);
        in6.sin6_scope_id = address.scopeId().toUInt();
        size = sizeof in6;
    } else {
        auto& in4 = reinterpret_cast<sockaddr_in&>(peer);
        in4.sin_family = AF_INET;
        in4.sin_port = htons(port);
        in4.sin_addr.s_addr = htonl(address.toIPv4Address());
        size = sizeof in4;
    }
    const int fd = ::socket(peer.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = errno;
        return -1;
    }
    const auto failed = [fd, &error](int code) {
        ::close(fd);
        error = code;
        return -1;
    };
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&peer), size) == 0)
        return fd;
    if (errno != EINPROGRESS)
        return failed(errno);
    for (;;) {
        if (stop_requested())
            return failed(ECANCELED);
        // Once the time is up the socket is looked at once more: a thread that the machine ran
        // late past the deadline must not give up a connection the kernel made meanwhile.
        const qint64 left = deadline.remainingTime();
        pollfd attempt{fd, POLLOUT, 0};
        const int ready = ::poll(&attempt, 1, static_cast<int>(std::min<qint64>(stop_check_ms, left)));
        if (ready < 0 && errno != EINTR)
            return failed(errno);
        if (ready <= 0) {
            if (left == 0)
                return failed(ETIMEDOUT);
            continue;
        }
        int outcome = 0;
        socklen_t outcome_size = sizeof outcome;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &outcome, &outcome_size) != 0)
            return failed(errno);
        if (outcome != 0)
            return failed(outcome);
        return fd;
    }
}

void dvr_networking::note_cause(const QString& cause)
{
    if (failure_cause_.isEmpty())
        failure_cause_ = cause;
}

void dvr_networking::note_link_failure(int waited_ms)
{
    if (stop_requested())
        note_cause(tr("stopped"));
    // The tool sees its connection closed, not who closed it: a proxy or firewall on the way may
    // have.
    else if (socket_->state() != QAbstractSocket::ConnectedState)
        note_cause(socket_->error() == QAbstractSocket::RemoteHostClosedError ||
                           socket_->error() == QAbstractSocket::UnknownSocketError
                       ? tr("the connection to the device was closed")
                       : tr("connection lost (%1)").arg(socket_->errorString()));
    else
        note_cause(tr("no answer within %1").arg(seconds_text(waited_ms)));
}

bool dvr_networking::wait_in_steps(const std::function<bool(int)>& wait, int total_ms, int state)
{
    QDeadlineTimer deadline(std::max(0, total_ms));
    for (;;) {
        if (stop_requested())
            return false;
        const qint64 left = deadline.remainingTime();
        if (wait(static_cast<int>(std::min<qint64>(stop_check_ms, std::max<qint64>(0, left)))))
            return true;
        // A wait that ended for another reason than its time (a refused connection, a closed
        // link) would end the same way again at once.
        const int now = socket_->state();
        const bool still =
            now == state || (state == QAbstractSocket::ConnectingState && now == QAbstractSocket::HostLookupState);
        if (!still || deadline.hasExpired())
            return false;
    }
}

void dvr_networking::note_read_failure(packet_wrapper::read_failure why, const packet_wrapper::read_limits& limits)
{
    const int waited_ms = limits.rounds * limits.round_ms;
    // Something came, so "no answer" would send the reader of the cause looking at a device that
    // was not silent.
    switch (why) {
    case packet_wrapper::read_failure::stalled:
        note_cause(tr("the rest of a message from the device did not come within %1").arg(seconds_text(waited_ms)));
        break;
    case packet_wrapper::read_failure::empty:
        note_cause(tr("the device sent a message without content"));
        break;
    case packet_wrapper::read_failure::oversized:
        note_cause(tr("the device announced a message larger than %1 bytes").arg(netip::packet::max_payload));
        break;
    case packet_wrapper::read_failure::none:
    case packet_wrapper::read_failure::silent:
    case packet_wrapper::read_failure::closed:
        note_link_failure(waited_ms);
        break;
    }
}

packet_wrapper::read_limits dvr_networking::reader_limits() const
{
    return packet_wrapper::read_limits{timeouts_.read_rounds, timeouts_.read_round_ms, stop_flag_};
}

bool dvr_networking::close()
{
    socket_->close();
    return true;
}

void dvr_networking::log_error(const QString& text)
{
    TAVRINE_LOG(log_level::error, "ERROR: %s", utf8(text).constData());
}

netip::packet dvr_networking::make_request(std::uint16_t message_id, const QJsonDocument& document)
{
    const QByteArray body = document.toJson(QJsonDocument::Compact);
    netip::packet p(message_id, body.constData(), static_cast<std::size_t>(body.size()));
    if (p.bad_head()) {
        TAVRINE_LOG(log_level::error, "Failed to assign the data");
        return netip::packet::not_built();
    }
    return p;
}

bool dvr_networking::send(netip::packet& p, int timeout_ms)
{
    unanswered_send_ms_ = 0;
    if (p.session_id == 0 && session_id_ != 0)
        p.session_id = session_id_;
    if (!packet_wrapper::write_to(socket_, p)) {
        TAVRINE_LOG(log_level::error, "Socket writing failed");
        note_link_failure(0);
        throw -1;
    }
    wait_in_steps([this](int ms) { return socket_->bytesToWrite() == 0 || socket_->waitForBytesWritten(ms); },
                  timeouts_.write_ms, QAbstractSocket::ConnectedState);
    // A reply already buffered (read in while the request was being written) counts: waiting
    // would only watch for bytes beyond it.
    if (socket_->bytesAvailable() > 0 ||
        wait_in_steps([this](int ms) { return socket_->waitForReadyRead(ms); }, effective_timeout(timeout_ms),
                      QAbstractSocket::ConnectedState))
        return true;
    if (stop_requested()) {
        note_cause(tr("stopped"));
        throw -2;
    }
    // Devices may apply a config set without answering at once; the reply wait decides.
    if (p.message_id == netip::message::config_set_request)
        return true;
    TAVRINE_LOG(log_level::error, "No reply");
    TAVRINE_LOG(log_level::error, "Is open: %c, is readable: %c, bytes available: %lli", socket_->isOpen() ? 'y' : 'n',
                socket_->isReadable() ? 'y' : 'n', static_cast<long long>(socket_->bytesAvailable()));
    TAVRINE_LOG(log_level::error, "ES: \"%s\"", utf8(socket_->errorString()).constData());
    if (socket_->state() == QAbstractSocket::ConnectedState)
        unanswered_send_ms_ = effective_timeout(timeout_ms);
    note_link_failure(effective_timeout(timeout_ms));
    throw -2;
}

bool dvr_networking::wait_reply(std::uint16_t expected_id, std::uint16_t expected_ret, netip::packet* reply,
                                std::uint16_t* ret)
{
    netip::packet local;
    netip::packet& p = reply != nullptr ? *reply : local;
    const packet_wrapper::read_limits limits = reader_limits();
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        packet_wrapper::read_failure why = packet_wrapper::read_failure::none;
        if (!packet_wrapper::read_from(socket_, p, limits, &why)) {
            TAVRINE_LOG(log_level::error, "Socket reading failed");
            note_read_failure(why, limits);
            throw -3;
        }
        if (expected_id != 0 && p.message_id != expected_id) {
            TAVRINE_LOG(log_level::error, "Not the one we expected for: got %s, expected %s",
                        utf8(netip::message_name(p.message_id)).constData(),
                        utf8(netip::message_name(expected_id)).constData());
            if (p.message_id == netip::message::upgrade_progress) {
                const std::uint16_t code = jsonaux::check_ret(p);
                if (code != expected_ret)
                    TAVRINE_LOG(log_level::error, "Unexpected response code: %s",
                                utf8(netip::ret_code_text(code)).constData());
            }
        } else {
            const std::uint16_t code = jsonaux::check_ret(p);
            if (code == expected_ret || code == netip::ret::need_reboot)
                break;
            TAVRINE_LOG(log_level::error, "Unexpected response code: %s", utf8(netip::ret_code_text(code)).constData());
            if (ret != nullptr)
                *ret = code;
            // A device that has refused the credentials sends nothing more for this request.
            if (p.message_id == netip::message::login_response && is_login_refusal(code)) {
                note_cause(tr("the device refused the login: %1").arg(netip::ret_code_text(code)));
                throw -3;
            }
        }
        // A device that keeps sending other messages must not hold the caller forever.
        if (waited.elapsed() > timeouts_.reply_ms) {
            TAVRINE_LOG(log_level::error, "Gave up waiting for %s", utf8(netip::message_name(expected_id)).constData());
            note_cause(tr("no answer within %1").arg(seconds_text(timeouts_.reply_ms)));
            throw -3;
        }
    }
    if (session_id_ == 0)
        session_id_ = p.session_id;
    return true;
}

bool dvr_networking::read_reply(std::uint16_t& id, std::uint16_t& ret)
{
    netip::packet p;
    const packet_wrapper::read_limits limits = reader_limits();
    packet_wrapper::read_failure why = packet_wrapper::read_failure::none;
    if (!packet_wrapper::read_from(socket_, p, limits, &why)) {
        TAVRINE_LOG(log_level::error, "Socket reading failed");
        note_read_failure(why, limits);
        throw -3;
    }
    id = p.message_id;
    ret = jsonaux::check_ret(p);
    return true;
}

bool dvr_networking::transact(netip::packet& p, std::uint16_t expected_ret, netip::packet* reply, std::uint16_t* ret,
                              int timeout_ms)
{
    send(p, timeout_ms);
    return wait_reply(static_cast<std::uint16_t>(p.message_id + 1), expected_ret, reply, ret);
}

bool dvr_networking::transact_ok(netip::packet& p, netip::packet* reply, std::uint16_t* ret, int* error_code,
                                 int timeout_ms)
{
    try {
        return transact(p, netip::ret::ok, reply, ret, timeout_ms);
    } catch (int code) {
        if (error_code != nullptr)
            *error_code = code;
        return false;
    }
}

QString dvr_networking::unanswered_logins() const
{
    if (unanswered_logins_ < 2)
        return QString();
    return tr("%1 login attempts got no answer within %2 each, %3 in all")
        .arg(QString::number(unanswered_logins_), seconds_text(timeouts_.reply_ms),
             seconds_text(static_cast<int>(unanswered_login_ms_)));
}

bool dvr_networking::login(const QString& user, const QString& password, std::uint16_t* ret)
{
    const QJsonObject body{
        {"EncryptType", "MD5"}, {"LoginType", "DVRIP-Web"}, {"UserName", user}, {"PassWord", password}};
    const QByteArray bytes = QJsonDocument(body).toJson(QJsonDocument::Compact);
    netip::packet request(netip::message::login_request, bytes.constData(), static_cast<std::size_t>(bytes.size()));
    if (request.bad_head()) {
        TAVRINE_LOG(log_level::error, "Data assignment failed");
        return false;
    }
    std::uint16_t seen = 0;
    for (int attempt = 1; attempt <= 3 && !stop_requested(); ++attempt) {
        int code = 0;
        netip::packet reply;
        if (transact_ok(request, &reply, &seen, &code, 0))
            return true;
        if (code == -2 && unanswered_send_ms_ > 0) {
            ++unanswered_logins_;
            unanswered_login_ms_ += unanswered_send_ms_;
        }
        TAVRINE_LOG(log_level::error, "Iteration %i failed: excode=%i", attempt, -code);
        if (ret != nullptr)
            *ret = seen;
    }
    TAVRINE_LOG(log_level::error, "No valid answer found");
    return false;
}
