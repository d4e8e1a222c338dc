// Scripted misbehaviour of one simulated device, set from its configuration or at run time.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

namespace devsim {

struct faults {
    int login_ret = 0;  // answer every login with this Ret (e.g. 203, 205)
    QJsonObject login_reply;  // members that replace or join those of the login's answer
    QSet<int> silence;  // request ids (TCP or UDP) that get no answer
    QSet<int> hold;  // TCP request ids that wait, unanswered, until they leave this set
    int split_size = 0;  // write each reply in pieces of this many bytes...
    int split_delay_ms = 0;  // ...with this pause between them
    QSet<int> oversized;  // request ids whose reply announces `oversized_length` bytes
    bool oversized_all = false;
    quint32 oversized_length = 40000;
    QMap<int, int> ret;  // request id -> Ret of its reply
    int drop_after_chunks = -1;  // acknowledge this many firmware chunks, then drop the link
    QList<int> progress{20, 40, 60, 80, 100, 515};
    int progress_interval_ms = 50;
    int end_answer_delay_ms = 0;  // pause before answering the upload's end marker (writing the image)
    int network_change_delay_ms = 0;  // pause before the answer to a UDP network change (1532)
    QList<int> cloud_progress{10, 50, 100};  // Ret values of the 2006 messages after a cloud start
    double reboot_silence_s = 0;  // refuse connections this long after a reboot
    QString reset_address;  // address taken after a configuration reset
    int reset_port = 0;
    QString discovery = QStringLiteral("compact");
    bool upgrade_reboot = true;  // restart after reporting 515
    bool upload_md5 = true;  // hash uploads for the record (benchmarks turn it off)
    quint32 probe_session = 0;  // header session of the answer to the probe, when not 0
    bool stale_key = false;  // seal every sealed message under a key of no session of this connection...
    QSet<int> stale_key_ids;  // ...or the messages of these ids only
    QSet<int> unsealed;  // message ids sent in clear although the session seals them
    bool blank_garbled = false;  // reply bodies are a NUL followed by bytes that are no text
    bool send_upgrade_result = false;  // after the progress messages, a 1527 with...
    int upgrade_result = 0;  // ...this Ret (null turns it off)

    // Bodies in place of the device's own, by the id of the message that carries them: the bytes
    // given, or with a size (>= 0) that many bytes of the export file's pattern.
    struct body {
        QByteArray bytes;
        int size = -1;
    };
    QMap<int, body> bodies;
    // The export's pieces and the pace of a transfer.
    int export_extra = 0;  // each piece of the export file carries this many bytes more than asked...
    QList<int> export_extras;  // ...or, when given, the pieces of an export from its first in turn
    QMap<int, int> hold_after;  // request id -> requests still answered before the id joins `hold`

    // Applies the members present in `json`; an unknown member or a wrong type is an error.
    bool apply(const QJsonObject& json, QString* error);
    QJsonObject to_json() const;
};

}  // namespace devsim
