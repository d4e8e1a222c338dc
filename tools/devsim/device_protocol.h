// What the simulated device's files share: the message ids it answers, the Ret codes it gives on
// its own, and the names of its configuration sections.
#pragma once

#include <QJsonObject>
#include <QString>
#include <QtGlobal>

namespace devsim {

// Message ids of the requests a device answers.
enum : quint16 {
    login_request = 1000,
    encryption_probe = 1413,
    system_info_request = 1020,
    config_set_request = 1040,
    config_get_request = 1042,
    system_manager_request = 1450,
    upgrade_request = 1520,
    upgrade_data = 1522,
    upgrade_progress = 1524,
    upgrade_result = 1527,
    cloud_upgrade_start = 2002,
    cloud_upgrade_stop = 2004,
    cloud_upgrade_progress = 2006,
    import_request = 1540,
    search_request = 1530,
    search_answer_id = 1531,
    network_change_request = 1532,
    reset_info_request = 1650,
    monitor_request = 1410,
    media_data = 1412,
    talk_request = 1430,
    talk_claim = 1434,
    talk_audio = 1432,
    face_request = 2060,
    face_claim = 2062,
    face_picture = 2064,
    serial_request = 1578,
    serial_write = 1572,
    serial_write_other = 1576,
    serial_data_named = 1583,
    serial_data_unnamed = 1581,
    registration_request = 1008,
    registration_reply = 1009,
    file_data = 3502,
    file_read = 3504,
    ptz_request = 1400,
    file_query_request = 1440,
    file_query_by_time_request = 1444,
    calendar_request = 1446,
    password_change_request = 1488,
    alarm_subscribe_request = 1500,
    alarm_unsubscribe_request = 1502,
    alarm_report = 1504,
    snap_request = 1560,
    key_frame_request = 1562,
    playback_request = 1420,
    playback_data = 1422,
    playback_end = 1423,
    playback_claim = 1424,
    download_data = 1426,
};

// Ret codes a device gives on its own.
enum : int {
    ret_ok = 100,
    ret_refused = 101,  // request outside a session, or of a kind the device does not know
    ret_no_claim = 103,  // the encryption probe is not supported
    ret_no_file = 119,  // no recording matches the search
    ret_bad_password = 203,
    ret_no_upgrade = 512,
    ret_reboot_needed = 603,
    ret_no_config = 607,
    ret_bad_config = 608,
};

// Header session ids of the answer to the encryption probe: the offer in clear, and the offer under
// the fixed login key.
enum : quint32 {
    probe_session_clear = 99999,
    probe_session_fixed_key = 1099999,
};

inline const QString net_common_name = QStringLiteral("NetWork.NetCommon");
inline const QString location_name = QStringLiteral("General.Location");
inline const QString dhcp_name = QStringLiteral("NetWork.DHCP");
inline const QString dhcp_member = QStringLiteral("NetWork.NetDHCP");

// `base` with every member of `changes` set over it.
inline QJsonObject merged(QJsonObject base, const QJsonObject& changes)
{
    for (auto it = changes.begin(); it != changes.end(); ++it)
        base.insert(it.key(), it.value());
    return base;
}

}  // namespace devsim
