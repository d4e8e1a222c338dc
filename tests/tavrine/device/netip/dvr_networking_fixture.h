// A devsim device, a NETIP client with short waits, and the client's session log, for the
// tests of the client's transactions and device operations.
#pragma once

#include "device/netip/dvr_networking.h"
#include "device/netip/password_text.h"
#include "model/log/blackbox.h"
#include "support/devsim_fixture.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

namespace netip_tests {

// Waits of a minute: long against every answer, however busy the machine.
inline dvr_networking::timeouts patient_timeouts()
{
    dvr_networking::timeouts t;
    t.connect_ms = 60000;
    t.reply_ms = 60000;
    t.reset_reply_ms = 60000;
    t.write_ms = 60000;
    t.read_rounds = 6000;
    t.read_round_ms = 10;
    return t;
}

// Short waits, for a case that waits out a device's silence (instead of an answer, or after a
// refusal while the client reads on): set once the answers the case needs have come, so that only
// the silence meets them.
inline dvr_networking::timeouts silence_timeouts()
{
    dvr_networking::timeouts t = patient_timeouts();
    t.reply_ms = 1500;
    t.reset_reply_ms = 500;
    t.read_rounds = 100;
    return t;
}

class netip_client : public ::testing::Test {
protected:
    // Starts one device, adjusted first by adjust, and connects a fresh client to it.
    void start_device(const std::function<void(test_support::devsim_device&)>& adjust = {})
    {
        ASSERT_TRUE(devsim.start_random(1, [&](QList<test_support::devsim_device>& list) {
            if (adjust)
                adjust(list[0]);
        })) << devsim.error().toStdString();
        log_path = dir.filePath(QString("blackbox-%1.log").arg(++log_count));
        box = make_blackbox(log_path.toStdString());
        box->set_quiet(1);
        ASSERT_TRUE(box->open());
        client = make_client();
        ASSERT_TRUE(client->connect_to(device().address, device().port));
    }

    std::unique_ptr<dvr_networking> make_client()
    {
        auto c = std::make_unique<dvr_networking>();
        c->set_timeouts(patient_timeouts());
        c->attach_blackbox(box);
        return c;
    }

    void start_logged_in(const std::function<void(test_support::devsim_device&)>& adjust = {})
    {
        start_device(adjust);
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(client->login(device().user, netip::password_text(device().password)));
    }

    const test_support::devsim_device& device() const { return devsim.device(0); }
    QString id() const { return device().id; }

    bool set_faults(const QJsonObject& faults) { return devsim.set_faults(id(), faults); }
    QJsonObject record() { return devsim.record(id()); }

    // Every message the device received with this id, in order.
    QJsonArray received(int message_id)
    {
        QJsonArray out;
        for (const QJsonValue& m : record().value("messages").toArray())
            if (m.toObject().value("id").toInt() == message_id)
                out.append(m);
        return out;
    }

    QString log_text() const
    {
        QFile file(log_path);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    QTemporaryDir dir;
    int log_count = 0;
    QString log_path;
    test_support::devsim_fixture devsim;
    std::shared_ptr<blackbox> box;
    std::unique_ptr<dvr_networking> client;
};

}  // namespace netip_tests
