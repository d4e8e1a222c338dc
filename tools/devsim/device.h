// One simulated NETIP device: its identity, credentials, network and location settings, the
// TCP listener on its own address, the answers to every request it knows, scripted faults,
// and the record of what it received that tests read through the control channel.
// One class in files by area: device.cpp (listening, dispatch, record, state), device_login.cpp,
// device_configuration.cpp, device_upgrade.cpp, device_lan.cpp (LAN search, network change) and
// device_commands.cpp (PTZ, recordings, clock, password, snapshot, alarms).
// A device, its listener and its connections live on one worker thread, and every member but
// id() and index() is called on that thread only: other threads go through
// simulator::on_device(). That keeps its state whole without a lock on every request.
#pragma once

#include "device_crypto.h"
#include "faults.h"
#include "frame.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <memory>
#include <random>

class QTcpServer;

namespace devsim {

class connection;
class simulator;

class device : public QObject {
    Q_OBJECT
public:
    device(simulator* owner, int index);

    // Reads one entry of the configuration file; false with a reason when it is unusable.
    bool configure(const QJsonObject& config, QString* error);
    bool start_listening(QString* error);

    QString id() const { return id_; }
    int index() const { return index_; }
    QHostAddress address() const { return address_; }
    quint16 port() const { return port_; }
    bool is_down() const { return down_; }
    const faults& fault_settings() const { return faults_; }

    // Requests whose id leaves the held ones are handled now, in the order they came.
    bool set_faults(const QJsonObject& json, QString* error);
    void clear_faults();
    QJsonObject record() const;
    void clear_record();
    QJsonObject state() const;
    bool set_state(const QJsonObject& json, QString* error);

    // Called by its connections.
    void handle(connection* c, const header& h, const QByteArray& payload);
    void record_malformed(connection* c, const header& h);
    void connection_closed(connection* c);

    // LAN search (1530): the whole answer datagram, or nothing when the device stays silent.
    QByteArray search_answer();
    // Network change (1532): whether the message names this device, and if so the answer datagram
    // (empty when silent). The change itself takes effect after the answer has gone out.
    // The answer echoes the request's sequence number, as the device's TCP replies do.
    bool network_change(const QJsonObject& body, quint32 sequence, QByteArray* answer);
    void apply_pending_move();
    void record_datagram(quint16 id, const QHostAddress& from, quint16 from_port, int size);

    // device_registration.cpp: connects to a server and registers there (control "register").
    bool start_registration(const QJsonObject& request, QString* error);
    // device_files.cpp: the file the device exports (control "set_export_file"): the bytes, or
    // with endless a file that never ends.
    void set_export_file(const QByteArray& bytes, bool endless);
    // The export file of that size made of the fixed pattern.
    static QByteArray export_pattern(int size);

private:
    struct upload {
        bool active = false;
        int conn = -1;  // the connection that started it: only its end drops the upload
        qint64 bytes = 0;
        QList<int> chunk_sizes;
        QList<quint32> sequences;
        std::shared_ptr<QCryptographicHash> md5;
        QString md5_hex;
        bool end_seen = false;
        quint32 end_sequence = 0;
        bool complete = false;
        bool dropped = false;
        QList<int> progress_sent;
        // When each of them left, in ms after the end marker came: how long the device was quiet
        // while a client waited, the simulator's own lateness included.
        QElapsedTimer since_end;
        QList<qint64> progress_ms;
        // When the connection that carried it closed, in ms after the end marker came (-1: not
        // since then): a client that gave up on a quiet device closes it, so with progress_ms it
        // shows how long the device had been quiet before the client left.
        qint64 closed_ms = -1;
        QJsonObject to_json() const;
    };

    // A request read, recorded and held by the `hold` fault.
    struct held_request {
        QPointer<connection> c;
        header h;
        QByteArray payload;
        QJsonObject body;
        bool parsed;
        bool decrypted;
    };

    // Answers a request that was read and recorded.
    void dispatch(connection* c, const header& h, const QByteArray& payload, const QJsonObject& body, bool parsed,
                  bool decrypted);
    void release_held();
    void reply(connection* c, const header& request, QJsonObject body, quint32 session);
    // The payload as the connection's cipher sends a message of this id.
    QByteArray sealed(connection* c, quint16 id, const QByteArray& payload) const;
    // The body a message of this id carries: the `bodies` fault's for the id, else its own.
    QByteArray body_of(quint16 id, const QByteArray& own) const;
    void send_message(connection* c, const QByteArray& message);
    int ret_for(quint16 request_id, int natural) const;
    void close_connections();
    void stop_listening();

    // device_login.cpp
    void on_probe(connection* c, const header& h, const QJsonObject& body);
    void on_login(connection* c, const header& h, const QJsonObject& body, bool decrypted);
    // The body as the device reads it: under the fixed login key or the session key when the
    // connection uses one for this message, else as received; *decrypted tells which.
    QByteArray open_payload(connection* c, const header& h, const QByteArray& received, bool* decrypted) const;

    // device_upgrade.cpp
    void on_upgrade_start(connection* c, const header& h);
    void on_upgrade_data(connection* c, const header& h, const QByteArray& payload);

    // device_registration.cpp
    void on_registration_reply(connection* c, const header& h, const QJsonObject& body);

    // device_files.cpp
    void on_file_data(connection* c, const header& h, const QByteArray& payload);
    void on_file_read(connection* c, const header& h, const QJsonObject& body);

    // device_cloud_upgrade.cpp
    void on_cloud_upgrade_start(connection* c, const header& h);

    // device_media.cpp
    struct media_link {
        QPointer<connection> link;
        quint32 session = 0;
        int generation = 0;  // a start or stop ends the pushing of the one before
        quint16 claim = 0;  // the claim's id: 1413 live, 1434 talk, 2062 face pictures
    };
    bool configure_media(const QJsonObject& config, QString* error);
    // A claim of a live link under the session of a logged-in connection (not the encryption probe).
    bool is_media_claim(const header& h) const;
    // The logged-in connection of that session, or null.
    connection* login_of_session(quint32 session) const;
    void on_media_claim(connection* c, const header& h);
    // "OPMonitor", "OPTalk" and "OPIntelAnalysePushImg" over the command link.
    void on_media_request(connection* c, const header& h, const QJsonObject& body);
    // Talk audio the client sends on its talk link.
    void on_talk_audio(connection* c, const QByteArray& payload);
    void push_faces(connection* link);
    // The serial port: "OPTrans" start and stop (a start is followed by the configured port data as
    // 1583, or 1581 for an unnamed port) and writes 1572/1576.
    void on_serial(connection* c, const header& h, const QJsonObject& body, const QByteArray& payload);
    void push_media(QPointer<connection> link, int generation, int offset);
    // How many bytes of the frame stream from offset go in the next message: a piece of random
    // length up to the maximum, or with "whole_units" the unit that starts there, or with "cuts"
    // those up to the next of its offsets.
    int media_piece(const QByteArray& stream, int offset);
    // device_registered_media.cpp
    // On a "Request" over a registered connection with "media_links": a link of the device's own to
    // the server it registered with, claimed there with claim_id and the request's parameters.
    void open_registered_media_link(connection* command, quint16 claim_id, const QString& name, QJsonObject request);
    // Whatever the client sends on such a link (its answer to the claim) is recorded, not answered.
    void on_opened_link_message(connection* link, const header& h, const QJsonObject& body);
    struct registered_server {
        QHostAddress server;
        quint16 port = 0;
        QHostAddress from;
    };
    // device_recordings.cpp
    struct recording {
        QPointer<connection> link;  // the playback link the data goes on
        QPointer<connection> command;  // the command link that started it: 1423 goes there
        int offset = 0;
        int generation = 0;  // every action ends the sending of the one before
        bool download = false;
    };
    bool configure_recordings(const QJsonObject& config, QString* error);
    // Where the recording is sent from for a start time: its first key unit dated at or after it.
    int recording_offset(const QString& start) const;
    // "OPPlayBack" over the command link.
    void on_playback_request(connection* c, const header& h, const QJsonObject& body);
    void push_recording(int channel, int generation);
    void send_playback_end(const recording& r, int channel);
    // device_commands.cpp
    void on_device_command(connection* c, const header& h, const QJsonObject& body, bool parsed);
    void on_file_query(connection* c, const header& h, const QJsonObject& body);
    void on_calendar(connection* c, const header& h, const QJsonObject& body);
    void on_time_setting(connection* c, const header& h, const QJsonObject& body);
    void on_password_change(connection* c, const header& h, const QJsonObject& body, bool parsed);
    void on_snap(connection* c, const header& h, const QJsonObject& body);
    void on_alarm_subscription(connection* c, const header& h);

    // device_configuration.cpp
    void on_config_get(connection* c, const header& h, const QJsonObject& body);
    void on_config_set(connection* c, const header& h, const QJsonObject& body, bool parsed);
    void on_system_manager(connection* c, const header& h, const QJsonObject& body);
    void on_import(connection* c, const header& h, const QByteArray& payload);
    void on_reset_info(connection* c, const header& h, const QJsonObject& body, bool parsed);
    // Network settings as the device stores them: addresses as "0x%08X" texts.
    void merge_net_common(const QJsonObject& changes);
    void reboot();
    void reset(const QJsonObject& sections);
    // Moves the listener (and the LAN-search socket) to a new address; connections are closed.
    void move_to(const QHostAddress& address, quint16 port);
    void go_down(double seconds);

    simulator* owner_;
    int index_;
    QString id_;
    QHostAddress address_;
    quint16 port_ = 34567;
    QString serial_, hardware_, version_, build_time_, mac_, user_, password_;
    QJsonObject net_common_, location_;
    QJsonObject initial_net_common_, initial_location_;
    QJsonArray dhcp_;
    QJsonArray recordings_;  // {FileName, BeginTime, EndTime, DiskNo, FileLength, SerialNo} as the device lists them
    QString clock_ = QStringLiteral("2000-01-01 00:00:00");
    faults faults_;
    QList<held_request> held_;
    encryption_offer encryption_;

    QTcpServer* server_ = nullptr;
    QList<QPointer<connection>> connections_;
    bool down_ = false;
    int down_generation_ = 0;
    int connection_count_ = 0;
    quint32 next_session_;
    bool move_pending_ = false;
    QHostAddress pending_address_;
    quint16 pending_port_ = 0;

    // The record.
    // A list, not a JSON array: dropping the oldest of 20,000 must not move all the others.
    QList<QJsonObject> messages_;
    int messages_dropped_ = 0;
    QJsonArray logins_, probes_, configs_set_, imports_, resets_, moves_, datagrams_, malformed_, system_ops_,
        password_changes_;
    int reboots_ = 0;
    upload upload_;
    QJsonArray uploads_;

    QByteArray media_stream_;
    QList<QByteArray> face_pictures_;
    int talk_sample_rate_ = 8000;
    QByteArray serial_data_;
    int media_max_piece_ = 4096;
    bool media_whole_units_ = false;
    QList<int> media_cuts_;
    int media_interval_ms_ = 0;
    std::mt19937 media_rng_{1};
    QList<media_link> media_links_;
    QJsonArray media_record_;
    QByteArray recording_;
    int recording_stall_bytes_ = 0;  // > 0: the sending stops once at this offset
    int recording_end_first_ms_ = 0;  // > 0: a playback's 1423 goes ahead of its last block by this long
    QMap<int, recording> playbacks_;  // by channel
    struct incoming_file {
        bool active = false;
        QByteArray bytes;
        QList<int> blocks, sequences, end_flags;
    };
    incoming_file file_in_;
    QJsonArray files_received_;
    QJsonArray export_reads_;
    QByteArray export_file_;
    int export_offset_ = 0;
    int export_pieces_ = 0;  // answered since the export began, for the `export_extra` list
    bool export_endless_ = false;
    QJsonArray registrations_;
    QMap<int, int> registering_;  // connection index -> registration attempt
    QMap<int, registered_server> registered_servers_;  // registered connection index -> where to open media links
    QSet<int> opened_links_;  // indexes of the media links the device opened itself
};

}  // namespace devsim
