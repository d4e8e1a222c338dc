// LAN search and network change by real broadcast. These run only inside the private network
// namespace that tools/netns-run makes (ctest runs them so); elsewhere they skip.
#include "support/devsim_fixture.h"
#include "tools/netip_raw.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QNetworkDatagram>
#include <QUdpSocket>

#include <gtest/gtest.h>

using namespace tools_tests;
using test_support::devsim_fixture;

namespace {

// Sends raw NETIP requests to the broadcast address and checks the answers on the wire together
// with what the simulator recorded. The fixture starts three simulated devices and binds one UDP
// socket; each test writes its request from that socket and gathers the answers through collect,
// which keeps only the datagrams with the wanted message id. The simulator must be up before a
// request goes out, since nothing is sent twice.
const QJsonObject broadcast_discovery{{"any", true}, {"broadcast_answers", true}};

class discovery_in_namespace : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The check stands before the start, so elsewhere no simulator runs and no port is taken;
        // a skip in SetUp also keeps the test body from running.
        if (qgetenv("TAVRINE_NETNS") != "1")
            GTEST_SKIP() << "needs a private network namespace: run under tools/netns-run";
        ASSERT_TRUE(sim.start_random(3, {}, broadcast_discovery)) << sim.error().toStdString();
        ASSERT_TRUE(udp.bind(QHostAddress::AnyIPv4, 34569, QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint));
    }

    // Datagrams with the given id that arrive within the time.
    QList<QNetworkDatagram> collect(quint16 id, int ms)
    {
        QList<QNetworkDatagram> got;
        QElapsedTimer clock;
        clock.start();
        // Listens for the whole time even when the expected answers are already in, so a surplus
        // answer makes the callers' exact counts fail.
        while (clock.elapsed() < ms) {
            if (!udp.hasPendingDatagrams() && !udp.waitForReadyRead(int(ms - clock.elapsed())))
                break;
            while (udp.hasPendingDatagrams()) {
                const QNetworkDatagram d = udp.receiveDatagram();
                // The size is checked first because a NETIP header takes 20 bytes.
                if (d.data().size() >= 20 && parse_raw(d.data()).id == id)
                    got.append(d);
            }
        }
        return got;
    }

    devsim_fixture sim;
    QUdpSocket udp;
};

TEST_F(discovery_in_namespace, broadcast_search_gets_one_answer_from_each_device)
{
    udp.writeDatagram(raw_header(1530, 0, 0, 0, 0, 0), QHostAddress::Broadcast, 34569);
    const QList<QNetworkDatagram> answers = collect(1531, 1500);
    ASSERT_EQ(answers.size(), 3);
    QSet<QString> senders;
    for (const QNetworkDatagram& d : answers) {
        senders.insert(QHostAddress(d.senderAddress().toIPv4Address()).toString());
        EXPECT_GE(d.data().size(), 100);
        const QJsonObject nc = reply_json(parse_raw(d.data()).payload).value("NetWork.NetCommon").toObject();
        EXPECT_FALSE(nc.value("MAC").toString().isEmpty());
    }
    // Three answers from three different addresses mean that each device answered once.
    EXPECT_EQ(senders, (QSet<QString>{sim.device(0).address, sim.device(1).address, sim.device(2).address}));
    EXPECT_EQ(sim.record("dev2").value("datagrams").toArray().size(), 1);
}

TEST_F(discovery_in_namespace, broadcast_network_change_moves_only_the_named_device)
{
    const auto& dev = sim.device(1);
    const QString to = dev.address.section('.', 0, 2) + ".77";
    const QByteArray text =
        QJsonDocument(QJsonObject{{"HostIP", address_hex(to)}, {"MAC", dev.mac}, {"TCPPort", int(dev.port)}}).toJson();
    // The header's length counts the JSON text only; the NUL that follows is not in it.
    udp.writeDatagram(raw_header(1532, quint32(text.size()), 0, 0, 0, 0) + text + '\0', QHostAddress::Broadcast, 34569);
    const QList<QNetworkDatagram> answers = collect(1533, 1500);
    // Every device can hear a broadcast, but only the one whose MAC is named may answer.
    ASSERT_EQ(answers.size(), 1);
    EXPECT_EQ(reply_json(parse_raw(answers.at(0).data()).payload).value("Ret").toInt(), 100);

    raw_client c;
    EXPECT_TRUE(c.connect_to(to, dev.port));
    EXPECT_EQ(sim.state(dev.id).value("address").toString(), to);
    EXPECT_EQ(sim.state("dev1").value("address").toString(), sim.device(0).address);
    EXPECT_TRUE(sim.record("dev3").value("moves").toArray().isEmpty());
}

}  // namespace
