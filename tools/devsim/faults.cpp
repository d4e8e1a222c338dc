/*
 * Turns a JSON object of named faults into the settings of one simulated device, and back. apply()
 * edits a copy of the current settings, checks each member's value as it stores it, and assigns
 * the copy only after the last member has passed, so a refused object changes nothing. Settings
 * whose names are absent keep their values, so successive calls add up. to_json() reports the
 * settings under the same names in a form that apply() takes back, except that bodies are reduced
 * to their sizes.
 */
#include "faults.h"

#include <QJsonArray>
#include <QStringList>

#include <algorithm>

namespace devsim {

namespace {

// Reads an array of numbers. An empty array is valid and gives an empty list. After a bad element
// `out` holds the elements before it, so a caller must discard the result on false.
bool int_list(const QJsonValue& v, QList<int>* out)
{
    if (!v.isArray())
        return false;
    out->clear();
    for (const QJsonValue& e : v.toArray()) {
        if (!e.isDouble())
            return false;
        out->append(e.toInt());
    }
    return true;
}

// {"id": "Base64 of the bytes" | {"size": n}, ...}: the bodies by message id.
bool read_bodies(const QJsonValue& v, QMap<int, faults::body>* out)
{
    if (!v.isObject())
        return false;
    out->clear();
    const QJsonObject o = v.toObject();
    for (auto it = o.begin(); it != o.end(); ++it) {
        bool num = false;
        // The id has to fit the 16-bit id of a message header, so "65535" is taken while "65536",
        // "-1" and "abc" are refused.
        const int id = it.key().toInt(&num);
        if (!num || id < 0 || id > 0xFFFF)
            return false;
        faults::body body;
        if (it.value().isString()) {
            // By default the decoder skips characters outside the alphabet; this option makes them
            // an error. `size` stays -1 here, which marks a body given by its bytes.
            const auto decoded = QByteArray::fromBase64Encoding(it.value().toString().toLatin1(),
                                                                QByteArray::AbortOnBase64DecodingErrors);
            if (!decoded)
                return false;
            body.bytes = *decoded;
        } else {
            // A value that is no object converts to an empty one, so its missing "size" reads as
            // -1 and is refused by the same test. {"size": 0} is valid.
            body.size = it.value().toObject().value("size").toInt(-1);
            if (body.size < 0)
                return false;
        }
        out->insert(id, body);
    }
    return true;
}

// The accepted values of "discovery". search_answer_text() has no branch for "compact" or
// "wrong_id", so both give the same text there.
const QStringList discovery_variants{"compact",   "numbers",   "leading_zeros",  "no_nul",  "short",
                                     "malformed", "no_serial", "no_credentials", "wrong_id"};

}  // namespace

// Stops at the first member that fails and names it in `error`, which may be null. On success
// `error` is left as it was.
bool faults::apply(const QJsonObject& json, QString* error)
{
    faults next = *this;
    for (auto it = json.begin(); it != json.end(); ++it) {
        const QString& key = it.key();
        const QJsonValue v = it.value();
        // The branches store a value even when its check fails; the return at the end of the loop
        // body then drops the whole copy.
        bool ok = true;
        // Fresh for each member, so a branch that never fills it stores an empty set. "oversized"
        // without ids and a boolean "stale_key" rely on this.
        QList<int> list;
        if (key == QLatin1String("login_ret")) {
            ok = v.isDouble();
            next.login_ret = v.toInt();
        } else if (key == QLatin1String("login_reply")) {
            ok = v.isObject();
            next.login_reply = v.toObject();
        } else if (key == QLatin1String("silence")) {
            ok = int_list(v, &list);
            next.silence = QSet<int>(list.begin(), list.end());
        } else if (key == QLatin1String("hold")) {
            ok = int_list(v, &list);
            next.hold = QSet<int>(list.begin(), list.end());
        } else if (key == QLatin1String("split") && v.isNull()) {
            // Null restores the default size and keeps the delay. The two null branches must stay
            // ahead of the general ones for the same keys, which refuse anything but an object.
            next.split_size = 0;
        } else if (key == QLatin1String("oversized") && v.isNull()) {
            // Both parts have to go, because to_json() reports the fault as set when either one
            // is.
            next.oversized_all = false;
            next.oversized.clear();
        } else if (key == QLatin1String("split")) {
            const QJsonObject o = v.toObject();
            // A missing size counts as 0 in this test but is stored as 1 below, so {"split": {}}
            // means pieces of one byte, 10 ms apart. An explicit 0 is stored as 0.
            ok = v.isObject() && o.value("size").toInt() >= 0;
            next.split_size = o.value("size").toInt(1);
            next.split_delay_ms = o.value("delay_ms").toInt(10);
        } else if (key == QLatin1String("oversized")) {
            const QJsonObject o = v.toObject();
            ok = v.isObject();
            // Without "ids" the fault covers all ids; an empty "ids" array covers none.
            next.oversized_all = !o.contains("ids");
            if (o.contains("ids"))
                ok = ok && int_list(o.value("ids"), &list);
            next.oversized = QSet<int>(list.begin(), list.end());
            next.oversized_length = quint32(o.value("length").toDouble(40000));
            // The length must exceed max_payload of frame.h, or the announcement would not be
            // oversized: 32768 is refused, 32769 accepted.
            ok = ok && next.oversized_length > 0x8000;
        } else if (key == QLatin1String("ret")) {
            ok = v.isObject();
            // The new map replaces the old one, so ids set by an earlier call are lost unless
            // repeated. An empty object clears it.
            next.ret.clear();
            const QJsonObject o = v.toObject();
            for (auto r = o.begin(); r != o.end(); ++r) {
                bool num = false;
                const int id = r.key().toInt(&num);
                // The result is accumulated, so a good entry cannot hide a bad one before it.
                ok = ok && num && r.value().isDouble();
                next.ret.insert(id, r.value().toInt());
            }
        } else if (key == QLatin1String("drop_after_chunks")) {
            ok = v.isDouble();
            // No lower bound, since the default of -1 must pass when the output of to_json() is
            // applied again.
            next.drop_after_chunks = v.toInt();
        } else if (key == QLatin1String("progress")) {
            // Filled directly as a list, not a set: order and repeated values count.
            ok = int_list(v, &next.progress);
        } else if (key == QLatin1String("cloud_progress")) {
            ok = int_list(v, &next.cloud_progress);
        } else if (key == QLatin1String("progress_interval_ms")) {
            ok = v.isDouble() && v.toInt() >= 0;
            next.progress_interval_ms = v.toInt();
        } else if (key == QLatin1String("end_answer_delay_ms")) {
            ok = v.isDouble() && v.toInt() >= 0;
            next.end_answer_delay_ms = v.toInt();
        } else if (key == QLatin1String("network_change_delay_ms")) {
            ok = v.isDouble() && v.toInt() >= 0;
            next.network_change_delay_ms = v.toInt();
        } else if (key == QLatin1String("reboot_silence_s")) {
            ok = v.isDouble() && v.toDouble() >= 0;
            next.reboot_silence_s = v.toDouble();
        } else if (key == QLatin1String("reset_address")) {
            ok = v.isString();
            next.reset_address = v.toString();
        } else if (key == QLatin1String("reset_port")) {
            ok = v.isDouble();
            next.reset_port = v.toInt();
        } else if (key == QLatin1String("discovery")) {
            // A value that is no string reads as empty text, which is not in the list, so this
            // covers the type check too.
            ok = discovery_variants.contains(v.toString());
            next.discovery = v.toString();
        } else if (key == QLatin1String("upgrade_reboot")) {
            ok = v.isBool();
            next.upgrade_reboot = v.toBool();
        } else if (key == QLatin1String("upload_md5")) {
            ok = v.isBool();
            next.upload_md5 = v.toBool();
        } else if (key == QLatin1String("probe_session")) {
            ok = v.isDouble();
            // Read as a double because a session uses all 32 bits: 2147483648 (0x80000000) does
            // not fit an int, and toInt() would return 0.
            next.probe_session = quint32(v.toDouble());
        } else if (key == QLatin1String("stale_key")) {
            // A boolean skips int_list() and leaves the ids empty, while an array makes toBool()
            // false. Each form thus clears the other.
            ok = v.isBool() || int_list(v, &list);
            next.stale_key = v.toBool();
            next.stale_key_ids = QSet<int>(list.begin(), list.end());
        } else if (key == QLatin1String("unsealed")) {
            ok = int_list(v, &list);
            next.unsealed = QSet<int>(list.begin(), list.end());
        } else if (key == QLatin1String("blank_garbled")) {
            ok = v.isBool();
            next.blank_garbled = v.toBool();
        } else if (key == QLatin1String("upgrade_result")) {
            ok = v.isNull() || v.isDouble();
            // The flag is kept apart from the value because 0 is also a Ret that can be sent.
            next.send_upgrade_result = v.isDouble();
            next.upgrade_result = v.toInt();
        } else if (key == QLatin1String("bodies")) {
            ok = read_bodies(v, &next.bodies);
        } else if (key == QLatin1String("export_extra")) {
            // A number clears the list and a list sets the number to 0, so only one form is in
            // force.
            next.export_extra = v.isDouble() ? v.toInt() : 0;
            next.export_extras.clear();
            ok = v.isDouble() || int_list(v, &next.export_extras);
            // One loop checks both forms; in the list form the added number is 0 and passes. [0,
            // 16384] is accepted, [16385] is not.
            for (int extra : next.export_extras + QList<int>{next.export_extra})
                ok = ok && extra >= 0 && extra <= 0x4000;
        } else if (key == QLatin1String("hold_after")) {
            ok = v.isObject();
            // Replaced as a whole, like "ret", but negative counts are refused.
            next.hold_after.clear();
            const QJsonObject o = v.toObject();
            for (auto r = o.begin(); r != o.end(); ++r) {
                bool num = false;
                const int id = r.key().toInt(&num);
                ok = ok && num && r.value().isDouble() && r.value().toInt() >= 0;
                next.hold_after.insert(id, r.value().toInt());
            }
        } else {
            if (error)
                *error = QStringLiteral("unknown fault \"%1\"").arg(key);
            return false;
        }
        if (!ok) {
            if (error)
                *error = QStringLiteral("bad value for fault \"%1\"").arg(key);
            return false;
        }
    }
    *this = next;
    return true;
}

QJsonObject faults::to_json() const
{
    // A QSet has no stable order, so the ids are sorted to give equal settings equal output.
    auto array = [](auto ints) {
        QList<int> sorted(ints.begin(), ints.end());
        std::sort(sorted.begin(), sorted.end());
        QJsonArray a;
        for (int i : sorted)
            a.append(i);
        return a;
    };
    QJsonObject ret_map;
    for (auto it = ret.begin(); it != ret.end(); ++it)
        ret_map.insert(QString::number(it.key()), it.value());
    // QJsonValue has no constructor for quint32, and a double holds every 32-bit value exactly.
    QJsonObject over{{"length", double(oversized_length)}};
    QJsonObject hold_after_map;
    for (auto it = hold_after.begin(); it != hold_after.end(); ++it)
        hold_after_map.insert(QString::number(it.key()), it.value());
    // Leaving "ids" out is how apply() recognises the form that covers all ids.
    if (!oversized_all)
        over.insert("ids", array(oversized));
    // This list and the next two keep their own order, as sorting would change the sequence they
    // describe.
    QJsonArray prog;
    for (int p : progress)
        prog.append(p);
    QJsonArray cloud;
    for (int p : cloud_progress)
        cloud.append(p);
    QJsonArray extras;
    for (int e : export_extras)
        extras.append(e);
    // Sizes only: a body may be larger than a control line.
    QJsonObject body_sizes;
    // A negative size means the body was given as bytes, so their count is reported: "AAEC"
    // decodes to three bytes and shows as {"size": 3}.
    for (auto it = bodies.begin(); it != bodies.end(); ++it)
        body_sizes.insert(QString::number(it.key()),
                          QJsonObject{{"size", it->size >= 0 ? it->size : int(it->bytes.size())}});
    // Null for "oversized" and "upgrade_result" is the off form that apply() reads. "stale_key"
    // and "export_extra" show their list when it has entries, else the single value.
    return QJsonObject{
        {"login_ret", login_ret},
        {"login_reply", login_reply},
        {"silence", array(silence)},
        {"hold", array(hold)},
        {"split", QJsonObject{{"size", split_size}, {"delay_ms", split_delay_ms}}},
        {"oversized", (oversized_all || !oversized.isEmpty()) ? QJsonValue(over) : QJsonValue()},
        {"ret", ret_map},
        {"drop_after_chunks", drop_after_chunks},
        {"progress", prog},
        {"cloud_progress", cloud},
        {"progress_interval_ms", progress_interval_ms},
        {"end_answer_delay_ms", end_answer_delay_ms},
        {"network_change_delay_ms", network_change_delay_ms},
        {"reboot_silence_s", reboot_silence_s},
        {"reset_address", reset_address},
        {"reset_port", reset_port},
        {"discovery", discovery},
        {"upgrade_reboot", upgrade_reboot},
        {"upload_md5", upload_md5},
        {"probe_session", double(probe_session)},
        {"stale_key", stale_key_ids.isEmpty() ? QJsonValue(stale_key) : QJsonValue(array(stale_key_ids))},
        {"unsealed", array(unsealed)},
        {"blank_garbled", blank_garbled},
        {"upgrade_result", send_upgrade_result ? QJsonValue(upgrade_result) : QJsonValue()},
        {"bodies", body_sizes},
        {"export_extra", export_extras.isEmpty() ? QJsonValue(export_extra) : QJsonValue(extras)},
        {"hold_after", hold_after_map},
    };
}

}  // namespace devsim
