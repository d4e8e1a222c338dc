// LAN discovery: broadcasts the NETIP search datagram, turns each device's answer into a device
// record and reports devices that appear and devices that stop answering, on a thread of its own.
#pragma once

#include "model/log/loggable.h"
#include "model/records/device.h"
#include "model/records/mac.h"

#include <QDeadlineTimer>
#include <QMap>
#include <QMutex>
#include <QString>
#include <QThread>

#include <atomic>
#include <cstddef>
#include <cstdint>

class QUdpSocket;

// scan_once, scan_continuous, is_running, is_continuous: the thread that owns the scanner (GUI).
// interrupt, devices and the answer parsers: any thread. Signals are emitted on the scanner thread.
class scanner : public QThread, public loggable {
    Q_OBJECT

public:
    static constexpr std::uint16_t search_port = 34569;
    // Answers shorter than this are not device answers (our own 20-byte search datagram among them).
    static constexpr std::size_t min_answer_size = 100;
    static constexpr int wait_ms = 1000;
    // A round ends after wait_ms without a datagram, or at this time whatever keeps arriving.
    static constexpr int default_round_limit_ms = 5000;
    // How often a wait looks whether the search is to stop.
    static constexpr int stop_check_ms = 250;

    explicit scanner(QObject* parent = nullptr);
    // Ends a running search within stop_check_ms and joins the thread.
    ~scanner() override;

    // Both do nothing while a search runs. Starting a search clears an interrupt made while idle.
    void scan_once();
    void scan_continuous(std::uint64_t limit);
    // Ends the running search within stop_check_ms, in the middle of a round too.
    void interrupt();
    // Before a search starts.
    void set_round_limit_ms(int ms) { round_limit_ms_ = ms; }

    bool is_running() const;
    bool is_continuous() const;
    QMap<mac, device> devices() const;

    // Rewrites every number between ": " or ":" and "," in its plain decimal form, since devices
    // write some numbers with leading zeros that JSON does not allow. A number that does not fit
    // a 32-bit signed integer becomes 0.
    static QString fix_leading_zeros(const QString& text);
    // Fills dev from an answer's JSON text; false when it carries no usable network settings.
    bool parse_reply(const QString& text, device& dev) const;
    // The whole answer datagram: the JSON text starts behind the 20-byte header and ends at the
    // first NUL or at the datagram's end. The sender's address is not known here, so dev.host and
    // dev.kind are left as they were.
    bool read_answer(const char* data, std::size_t size, device& dev) const;

signals:
    void device_found(mac address, device dev);
    void device_lost(mac address);
    void done(bool interrupted);

protected:
    void run() override;

private:
    bool scan_round();
    // Waits up to timeout_ms (less when the round's time ends first) in steps that look at
    // the stop flags; true when a datagram is there.
    bool wait_datagrams(QUdpSocket& socket, int timeout_ms, const QDeadlineTimer& round_end) const;
    bool must_stop() const { return interrupted_ || stopping_; }
    int known_count() const;

    std::atomic<bool> interrupted_{false};
    // Set only by the destructor: ends the current round at its next wait, whatever the mode.
    std::atomic<bool> stopping_{false};
    bool single_round_ = false;
    std::uint64_t device_limit_ = 0;
    int round_limit_ms_ = default_round_limit_ms;
    mutable QMutex known_lock_;
    QMap<mac, device> known_;
};
