// File transfers: a file sent to the device in blocks (3502, each answered by 3503, header byte 13
// = 1 on the last), and the device's export file read in pieces ("OPFile" 3504, each answered by
// 3505 whose body is the piece and one NUL). The export file is set by the control command
// set_export_file: the bytes given (`data`, Base64), `size` bytes of a fixed pattern (byte i is
// i % 251), or with `endless` a file that never ends (every piece full). A read past the end is
// answered by an empty piece (the NUL alone). A Ret fault on 3504 refuses each read with that Ret;
// an `export_extra` fault makes each piece that many bytes longer than asked, or with a list the
// pieces of an export in turn (those past the list as asked).
#include "device.h"

#include "connection.h"
#include "device_protocol.h"

#include <QCryptographicHash>

namespace devsim {

QByteArray device::export_pattern(int size)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char(i % 251);
    return bytes;
}

void device::set_export_file(const QByteArray& bytes, bool endless)
{
    export_file_ = bytes;
    export_offset_ = 0;
    export_pieces_ = 0;
    export_endless_ = endless;
}

void device::on_file_data(connection* c, const header& h, const QByteArray& payload)
{
    if (!file_in_.active) {
        file_in_ = incoming_file();
        file_in_.active = true;
    }
    file_in_.bytes.append(payload);
    file_in_.blocks.append(payload.size());
    file_in_.sequences.append(int(h.sequence));
    file_in_.end_flags.append(int(h.end_flag));
    reply(c, h, QJsonObject{{"Name", "OPSendFile"}, {"Ret", ret_ok}}, c->session());
    if (!h.end_flag)
        return;
    QJsonArray blocks, sequences, ends;
    for (int i = 0; i < file_in_.blocks.size(); ++i) {
        blocks.append(file_in_.blocks[i]);
        sequences.append(file_in_.sequences[i]);
        ends.append(file_in_.end_flags[i]);
    }
    files_received_.append(QJsonObject{
        {"bytes", file_in_.bytes.size()},
        {"md5", QString::fromLatin1(QCryptographicHash::hash(file_in_.bytes, QCryptographicHash::Md5).toHex())},
        {"blocks", blocks},
        {"sequences", sequences},
        {"end_flags", ends}});
    file_in_ = incoming_file();
}

void device::on_file_read(connection* c, const header& h, const QJsonObject& body)
{
    const int size = body.value("OPFile").toObject().value("ReadSize").toInt(-1);
    export_reads_.append(size);
    if (size <= 0) {
        export_offset_ = 0;
        export_pieces_ = 0;
        reply(c, h, QJsonObject{{"Name", "OPFile"}, {"Ret", ret_ok}}, c->session());
        return;
    }
    const int ret = ret_for(h.id, ret_ok);
    if (ret != ret_ok) {
        reply(c, h, QJsonObject{{"Name", "OPFile"}, {"Ret", ret}}, c->session());
        return;
    }
    // A device at fault sends more than the read asked for.
    const QList<int>& extras = faults_.export_extras;
    const int piece_index = export_pieces_++;
    int extra = faults_.export_extra;
    if (!extras.isEmpty())
        extra = piece_index < extras.size() ? extras[piece_index] : 0;
    const int length = size + extra;
    const QByteArray piece = export_endless_ ? export_pattern(length) : export_file_.mid(export_offset_, length);
    export_offset_ += piece.size();
    header rh;
    rh.session = c->session();
    rh.sequence = h.sequence;
    rh.id = quint16(h.id + 1);
    send_message(c, make_message(rh, sealed(c, rh.id, piece + QByteArray(1, '\0'))));
}

}  // namespace devsim
