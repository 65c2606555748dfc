#pragma once

#include "radio/RadioFrames.h"
#include "settings/Parameters.h"

#include <QByteArray>
#include <cstdint>
#include <mutex>
#include <optional>
#include <random>
#include <vector>

namespace qm {

// Ways a simulated radio logger misbehaves.
struct TSimRadioFaults {
    bool silent = false;  // hears nothing and sends nothing
    bool unheard = false; // hears the master, but nothing it sends reaches it
    // Every n-th frame addressed to it during a transfer is not heard (0: none is lost).
    uint32_t lose_every = 0;
    // Every n-th answer it sends during a transfer (a block, an acknowledgement) does not reach the master.
    uint32_t lose_answer_every = 0;
    // A noisy channel: the chance that any one frame, either way, is lost.
    double loss = 0;
    // Goes silent in a transfer once it has heard this many of its frames.
    std::optional<uint32_t> silent_after_transfer_frames;
    bool wrong_crc = false; // its reports carry a CRC that does not match
    // Answers (1 = the first it sends in a transfer) and transfer frames (1 = the first addressed to it)
    // lost once each: a single loss at a chosen place, used up when it happens.
    std::vector<uint32_t> lost_answers;
    std::vector<uint32_t> lost_frames;
    // The chance that a frame of its that reaches the master comes damaged: half of them short, half with
    // one to three bits flipped.
    double damage = 0;
};

struct TSimRadioLoggerSetup {
    QByteArray name = "R001"; // four digits or capital letters
    uint8_t channel = 1;
    // An idle logger has no run: it sends beacons and can be cloned.
    bool idle = false;
    uint32_t start_time = 0; // of its run
    TParameters settings{};
    QByteArray password;
    QByteArray text;
    uint8_t monitor_state = 1;
    double base_celsius = 4.0; // its cargo's temperature, give or take a slow swing
    uint16_t battery_level = 200;
    uint16_t memory_used = 40;
    TSimRadioFaults faults;
    // Its clock's error in parts per million; drawn from the network's seed within ±50 unless set.
    std::optional<double> drift_ppm;
    // Its wake-up's place in the period (seconds on the clock, exchanges otherwise); spread evenly unless
    // set.
    std::optional<uint32_t> phase;
};

// The air around a master logger: the radio loggers that hear its broadcast and answer it. The master's
// firmware calls it for the four radio commands; every RadioSend is one exchange, in which at most one
// frame comes back.
//
// Each logger wakes once per wake-up period at a phase of its own, listens for the broadcast and pings (an
// idle logger sends its beacon); nothing else makes it ping. It stays awake for a few exchanges after, so
// a transfer the master opens on its ping finds it; a logger in a transfer answers each frame it hears one
// exchange later. The field's troubles, all drawn from one seed so that a run can be repeated:
// - frames are lost either way, and some that arrive are damaged (short, or with bits flipped);
// - two loggers that wake within one exchange (15 ms of theirs) collide: neither ping reaches the master;
// - each logger's clock runs fast or slow by up to 50 ppm, so phases wander and may meet;
// - a logger follows a frequency hop only when it heard a countdown before it; one that missed it loses
//   the master for kSearchWakeups of its wake-ups and finds it again at the next;
// - a logger in a transfer that hears nothing for more than kTransferTimeout exchanges in a row leaves it,
// and a RadioStart
//   (the engine started again) finds every logger out of its transfer;
// - a logger takes a clone image only when its length, layout and CRC hold and the zero block that follows
//   an image was the last frame it heard; otherwise it stays idle and goes on beaconing.
class TSimRadioNetwork {
public:
    // On the clock: a logger's wake-up period is its own sampling period.
    TSimRadioNetwork();
    // On the master's exchanges, for tests that make the steps: a period of `ping_every_exchanges`
    // broadcast exchanges.
    explicit TSimRadioNetwork(uint32_t ping_every_exchanges);
    // 0 exchanges: on the clock. The seed chooses every loss, damage and clock error.
    TSimRadioNetwork(uint32_t ping_every_exchanges, uint64_t seed);

    static constexpr int kSearchWakeups = 3;
    static constexpr uint64_t kTransferTimeout = 6;
    static constexpr double kMaxDriftPpm = 50.0;

    void add(TSimRadioLoggerSetup setup);

    // The master's side.
    void start();
    void control(const _radio_ctl_t& control);
    void send(const TRadioFrame& frame);
    TRadioFrame received() const;
    uint8_t rx_length() const;
    uint8_t channel() const;
    uint8_t slot() const;
    uint8_t action() const;

    // What tests look at and switch.
    bool started() const;
    bool transfer_open() const;
    int hops() const;
    TRadioFrame last_broadcast() const;
    std::optional<TSimRadioLoggerSetup> logger(const QByteArray& name) const;
    // The report the logger would send now.
    std::array<uint8_t, kRadioReportSize> report(const QByteArray& name) const;
    void set_faults(const QByteArray& name, const TSimRadioFaults& faults);
    // Clone images a logger took whole, in order: the bytes it acknowledged.
    std::vector<std::vector<uint8_t>> clones_taken(const QByteArray& name) const;
    // Images it was handed at a transfer's close and refused (a wrong length, layout or CRC).
    int clones_refused(const QByteArray& name) const;
    // Whether the logger still follows the master's frequency.
    bool follows_master(const QByteArray& name) const;
    double drift_ppm(const QByteArray& name) const;
    uint64_t seed() const { return seed_; }
    // Each clone image taken or refused is said on standard error (length and CRC-32), for runs from the
    // command line.
    void tell_clones(bool tell) { tell_clones_ = tell; }

private:
    struct TLogger {
        TSimRadioLoggerSetup setup;
        uint32_t phase = 0;    // its place in the period: exchanges, or seconds on the clock
        double next_wake = 0;  // on the clock
        double drift = 0;      // its clock's error, a fraction
        int awake = 0;         // broadcast exchanges it still listens after its ping
        uint32_t heard = 0;    // transfer frames addressed to it
        uint32_t heard_ok = 0; // of those, the ones it heard
        uint32_t answered = 0; // answers it sent in transfers
        std::optional<TRadioFrame> pending_answer;
        std::vector<uint8_t> clone_image;
        std::optional<TRadioFrame> clone_pending;
        std::vector<std::vector<uint8_t>> clones;
        int refused = 0;
        bool in_transfer = false;
        uint64_t last_heard_exchange = 0;
        std::optional<std::array<uint8_t, kRadioReportSize>> report_snapshot; // the report it sends
        int hops_followed = 0; // the master's frequency it listens on
        int hops_known = 0;    // hops still to come, as the last countdown it heard said
        int searching = 0;     // wake-ups left before it finds the master again
    };
    enum class TMode { Broadcast, Report, Clone };

    TLogger* find(const TRadioName& name);
    const TLogger* find(const QByteArray& name) const;
    bool hears(TLogger& logger);
    bool reaches_master(TLogger& logger);
    static bool use_up(std::vector<uint32_t>& losses, uint32_t number);
    bool lost(const TLogger& logger);
    bool chance(double p);
    void deliver(TLogger& logger, const TRadioFrame& frame);
    double logger_period(const TLogger& logger) const;
    int64_t logger_time(const TLogger& logger, int64_t now) const;
    bool wakes_now(TLogger& logger, int64_t now);
    void place_phases();
    void broadcast_exchange(const TRadioFrame& frame);
    void transfer_exchange(const TRadioFrame& frame);
    void end_transfer();
    TRadioFrame ping_of(const TLogger& logger, int64_t now) const;
    void hop();
    std::array<uint8_t, kRadioReportSize> report_of(const TLogger& logger, int64_t now) const;
    void take_clone(TLogger& logger);

    mutable std::mutex mutex_;
    const uint32_t ping_every_; // 0: on the clock
    const uint64_t seed_;
    bool tell_clones_ = false;
    std::mt19937_64 noise_;
    int64_t started_at_ = 0;
    std::vector<TLogger> loggers_;
    bool started_ = false;
    uint8_t channel_ = 1;
    uint8_t slot_ = 0;
    uint8_t action_ = 0;
    int hops_ = 0;
    uint64_t exchanges_ = 0;           // every RadioSend
    uint64_t broadcast_exchanges_ = 0; // those sent while no transfer is open
    uint64_t transfer_exchanges_ = 0;  // those of the transfer open or last open
    bool broadcast_break_ = true;      // the master stopped broadcasting for longer than a logger listens
    double broadcasting_since_ = 0;    // when it began broadcasting again after the last break
    TRadioFrame received_{};
    uint8_t rx_length_ = 0;
    TRadioFrame last_broadcast_{};
    TMode mode_ = TMode::Broadcast;
    int target_ = -1; // the logger of the open transfer
    std::optional<TRadioName> last_beacon_;
};

} // namespace qm
