// The tool's own NETIP client: one blocking TCP connection to one device with its requests,
// replies, login and device operations, and the conversions between the devices' JSON
// configurations and the tool's records of network and location settings.
// One thread at a time uses an object: the thread that created it; every call blocks it.
#pragma once

#include "device/netip/location_settings.h"
#include "model/records/net_common.h"
#include "device/netip/packet.h"
#include "device/netip/packet_wrapper.h"
#include "model/log/loggable.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

class QDeadlineTimer;
class QHostAddress;
class QTcpSocket;

class dvr_networking : public QObject, public loggable {
    Q_OBJECT
public:
    // Every wait of the client. The defaults are what devices are given in the field; tests
    // shorten them so that a silent device costs a second instead of a quarter of a minute.
    struct timeouts {
        int connect_ms = 2000;
        // What a timeout of 0 means for send and transact; also bounds how long a reply wait
        // may pass over messages that are not the awaited one.
        int reply_ms = 15000;
        int write_ms = 30000;
        int reset_reply_ms = 1000;
        // One message read gives up after this many rounds of at most round_ms each.
        int read_rounds = 500;
        int read_round_ms = 10;
        // The device's install after the upload: it may report progress for this long in all.
        int install_total_ms = 15 * 60 * 1000;
    };

    enum class upgrade_task_progress_type : int { sending = 1, upgrading = 2 };

    // buffer null with offset 0 and length 0 asks for the firmware's size in length. Otherwise
    // copies up to length bytes from offset into buffer and sets length to the bytes copied;
    // false when offset lies beyond the data.
    using read_data_fn = std::function<bool(char* buffer, std::uint64_t offset, std::uint64_t& length)>;
    using report_progress_fn = std::function<void(upgrade_task_progress_type kind, std::uint8_t value)>;

    explicit dvr_networking(QObject* parent = nullptr);
    ~dvr_networking() override;

    void set_timeouts(const timeouts& t) { timeouts_ = t; }
    // A flag another thread may raise to end every wait of this client within stop_check_ms;
    // the call waiting then fails as if the device had not answered. Null: none.
    void set_stop_flag(const std::atomic<bool>* flag) { stop_flag_ = flag; }
    static constexpr int stop_check_ms = 250;
    const timeouts& current_timeouts() const { return timeouts_; }
    std::uint32_t session_id() const { return session_id_; }
    // Why the last failed step failed, in words for the user ("no answer within 15 s",
    // "the connection to the device was closed at 42%"); empty when nothing has failed since the last
    // clear_failure_cause.
    const QString& failure_cause() const { return failure_cause_; }
    void clear_failure_cause()
    {
        failure_cause_.clear();
        unanswered_logins_ = 0;
        unanswered_login_ms_ = 0;
    }
    // The login attempts since clear_failure_cause that the device left without an answer for
    // their whole wait, said as one cause with the time they took together ("6 login attempts got
    // no answer within 15 s each, 90 s in all"); empty unless there was more than one.
    QString unanswered_logins() const;

    bool connect_to(const QString& host, std::uint16_t port);
    bool close();
    // password is already the device hash of netip::password_text. ret receives the last
    // unexpected Ret a reply carried (203 or 205 tell wrong credentials), 0 when none came.
    bool login(const QString& user, const QString& password, std::uint16_t* ret = nullptr);

    // A not-built packet (and a log line) when the body exceeds one message.
    netip::packet make_request(std::uint16_t message_id, const QJsonDocument& document);

    // These throw the int codes -1 (write failed), -2 (no reply in time), -3 (read failed).
    // timeout_ms 0 means timeouts::reply_ms.
    bool send(netip::packet& p, int timeout_ms = 0);
    bool wait_reply(std::uint16_t expected_id, std::uint16_t expected_ret, netip::packet* reply = nullptr,
                    std::uint16_t* ret = nullptr);
    bool read_reply(std::uint16_t& id, std::uint16_t& ret);
    bool transact(netip::packet& p, std::uint16_t expected_ret, netip::packet* reply = nullptr,
                  std::uint16_t* ret = nullptr, int timeout_ms = 0);
    // transact expecting Ret 100 (or 603); a thrown code goes to error_code and gives false.
    bool transact_ok(netip::packet& p, netip::packet* reply = nullptr, std::uint16_t* ret = nullptr,
                     int* error_code = nullptr, int timeout_ms = 0);

    void log_error(const QString& text);

    // Device operations; each needs a logged-in connection, returns false on any failure
    // (logged) and never throws.
    bool reset_configuration(unsigned section_mask);
    bool get_net_common(SDK_CONFIG_NET_COMMON_V2& record);
    bool set_net_common(const SDK_CONFIG_NET_COMMON_V2& record);
    bool get_location(location_settings& record);
    bool set_location(const location_settings& record);
    bool import_configuration(const QString& path);
    bool reboot();
    // True once the device reports that it has installed the image.
    bool upgrade_firmware(const read_data_fn& read_data, const report_progress_fn& report_progress);
    bool system_info(QString& serial, QString& hardware, QString& version, QString& build_time);
    bool set_dhcp(int enable);

    // Reads a SystemInfo reply payload (JSON text plus its terminating NUL); false, outputs
    // untouched, unless all four texts are there.
    static bool parse_system_info(const QByteArray& payload, QString& serial, QString& hardware, QString& version,
                                  QString& build_time);

    // Reads "NetWork.NetCommon" from text into bytes 0 to 140 of the record and clears the rest.
    // The parsed document stays in document so that callers can read members beyond the common
    // part. text_numbers tells whether TransferPlan or MonMode came as names instead of numbers;
    // it and the record are left untouched when the conversion fails.
    template <typename T>
    static bool common_json_to_netcommon_X(const QString& text, T& record, QJsonDocument& document, bool& text_numbers);
    static bool json_to_netcommon(const QString& text, SDK_CONFIG_NET_COMMON_V2& record, bool& text_numbers);
    static bool json_to_netcommon_v3(const QString& text, SDK_CONFIG_NET_COMMON_V3& record, bool& text_numbers);
    // The config-set body; MonMode goes as its name when mon_mode_as_text, else as a number.
    static bool net_common_to_json(const SDK_CONFIG_NET_COMMON_V2& record, bool mon_mode_as_text, QString& text);
    // Copies a text value into a fixed field of size bytes; a text that does not fit is cut at the
    // field's end and then has no terminator.
    static void json_value_to_buffer(const QJsonValue& value, char* buffer, std::size_t size);

    static bool json_to_location(const QString& text, location_settings& record);
    static bool location_to_json(const location_settings& record, QString& text);
    static void json_to_dst(const QJsonObject& object, dst_time& dst);
    static QJsonObject dst_to_json(const dst_time& dst);
    // Position of the member's text in list: 0 when the member is absent, -1 when the text (a
    // non-text value counting as an empty text) is not in the list.
    static int list_index_of(const QJsonObject& object, const QString& key, const QStringList& list);
    static QString list_item_or_first(int index, const QStringList& list);

private:
    bool send_upgrade_chunk(const read_data_fn& read_data, std::uint32_t n, netip::packet& chunk);
    // Transaction of a configuration read; the reply's JSON text up to its first NUL.
    bool read_configuration(const QString& name, QString& text);
    bool write_configuration(const QString& json);
    int effective_timeout(int timeout_ms) const { return timeout_ms == 0 ? timeouts_.reply_ms : timeout_ms; }
    bool stop_requested() const { return stop_flag_ != nullptr && stop_flag_->load(); }
    // Runs wait(step) in steps of at most stop_check_ms until it gives true, the socket leaves
    // state, total_ms pass or a stop is requested.
    bool wait_in_steps(const std::function<bool(int)>& wait, int total_ms, int state);
    // A non-blocking connection to address, waited for in steps of at most stop_check_ms until
    // it stands, fails, the deadline passes (error ETIMEDOUT) or a stop is requested (error
    // ECANCELED); the connected descriptor, or -1 with the errno value in error.
    int connect_in_steps(const QHostAddress& address, std::uint16_t port, const QDeadlineTimer& deadline,
                         int& error) const;
    packet_wrapper::read_limits reader_limits() const;
    // Records the cause of a failure of the connection: a stop, a link the device closed, or
    // what the socket says; waited_ms names the time that passed without an answer.
    void note_link_failure(int waited_ms);
    // Records the cause of a failed message read: what the device sent, or as note_link_failure.
    void note_read_failure(packet_wrapper::read_failure why, const packet_wrapper::read_limits& limits);
    // Records a cause of the caller's when none is recorded yet.
    void note_cause(const QString& cause);

    QTcpSocket* socket_;
    QString failure_cause_;
    // The wait of the last send that the device, still connected, left unanswered; 0 otherwise.
    int unanswered_send_ms_ = 0;
    int unanswered_logins_ = 0;
    qint64 unanswered_login_ms_ = 0;
    std::uint32_t session_id_ = 0;
    timeouts timeouts_;
    const std::atomic<bool>* stop_flag_ = nullptr;
};
