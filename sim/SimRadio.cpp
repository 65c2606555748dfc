#include "sim/SimRadio.h"

#include "device/Clock.h"
#include "device/Crc16.h"
#include "device/Crc32.h"
#include "trips/Experiment.h"
#include "trips/LogFormat.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace qm {
namespace {

// A radio logger's cargo: its own temperature with a slow swing, the same at every ping for one time.
double radio_temperature(double base, int64_t t) {
    return base + 1.0 * std::sin(double(t) / 1800.0) + 0.2 * std::sin(double(t) / 170.0);
}

TRadioName name_from(const QByteArray& text) {
    TRadioName name{' ', ' ', ' ', ' '};
    std::copy_n(text.constData(), std::min<qsizetype>(text.size(), 4), name.begin());
    return name;
}

int64_t run_period(const TSimRadioLoggerSetup& setup) {
    return int64_t(std::max<uint8_t>(setup.settings.period, 1)) * 60;
}

// The samples a running logger has taken by `now`: one per period from its start.
int64_t samples_taken(const TSimRadioLoggerSetup& setup, int64_t now) {
    if (setup.idle || now < int64_t(setup.start_time))
        return 0;
    return (now - int64_t(setup.start_time)) / run_period(setup) + 1;
}

} // namespace

// Broadcast exchanges a logger listens after its ping: the master opens a transfer in the same step.
constexpr int kAwakeExchanges = 4;
// Seconds after its wake-up a logger on the clock waits for a broadcast before it sleeps again.
constexpr int64_t kListenSeconds = 5;
// One exchange at the master's own pace, in the loggers' seconds: two wake-ups closer than that collide.
constexpr double kExchangeSeconds = 0.015;
// A transfer longer than this many exchanges keeps the master from broadcasting longer than a logger listens.
constexpr uint64_t kListenExchanges = uint64_t(kListenSeconds * 1000 / 15);

TSimRadioNetwork::TSimRadioNetwork()
    : TSimRadioNetwork(0, 1) {}

TSimRadioNetwork::TSimRadioNetwork(uint32_t ping_every_exchanges)
    : TSimRadioNetwork(std::max<uint32_t>(ping_every_exchanges, 1), 1) {}

TSimRadioNetwork::TSimRadioNetwork(uint32_t ping_every_exchanges, uint64_t seed)
    : ping_every_(ping_every_exchanges)
    , seed_(seed)
    , noise_(seed) {}

void TSimRadioNetwork::add(TSimRadioLoggerSetup setup) {
    std::lock_guard lock(mutex_);
    TLogger logger;
    // Loggers on the master's exchanges keep time with it unless a test says otherwise.
    double ppm = 0;
    if (setup.drift_ppm)
        ppm = *setup.drift_ppm;
    else if (ping_every_ == 0)
        ppm = std::uniform_real_distribution<double>(-kMaxDriftPpm, kMaxDriftPpm)(noise_);
    logger.drift = ppm * 1e-6;
    logger.setup = std::move(setup);
    loggers_.push_back(std::move(logger));
    place_phases();
}

// Spreads the loggers over the period, clear of one another and of the period's ends, where a ping could
// be counted in either period; a phase a test chose stands. From there each one's own clock moves it.
void TSimRadioNetwork::place_phases() {
    const auto count = uint32_t(loggers_.size());
    for (uint32_t i = 0; i < count; ++i) {
        TLogger& logger = loggers_[i];
        if (ping_every_ != 0) {
            logger.phase = logger.setup.phase.value_or(i * ping_every_ / count + 1);
        } else {
            const auto period = uint32_t(run_period(logger.setup));
            logger.phase = logger.setup.phase.value_or((i + 1) * period / (count + 1));
            logger.next_wake = double(started_at_ + logger.phase);
        }
    }
}

// A logger's period in the computer's seconds: a fast clock wakes it a little early every time.
double TSimRadioNetwork::logger_period(const TLogger& logger) const {
    return double(run_period(logger.setup)) / (1.0 + logger.drift);
}

// The time on the logger's own clock, which was right when the network started.
int64_t TSimRadioNetwork::logger_time(const TLogger& logger, int64_t now) const {
    return now + int64_t(std::floor(double(now - started_at_) * logger.drift));
}

void TSimRadioNetwork::start() {
    std::lock_guard lock(mutex_);
    if (!started_) {
        started_at_ = unix_now();
        place_phases();
    }
    started_ = true;
    broadcast_break_ = true; // the engine was stopped: time passed without a broadcast
    // The engine started again: a logger left in a transfer gave up on it long ago.
    for (TLogger& logger : loggers_) {
        logger.in_transfer = false;
        logger.awake = 0;
    }
}

void TSimRadioNetwork::control(const _radio_ctl_t& control) {
    std::lock_guard lock(mutex_);
    slot_ = control.slot;
    action_ = control.action;
    switch (control.action) {
    case RADIO_SET_CHANNEL:
        channel_ = control.channel;
        break;
    case RADIO_HOP:
        hop();
        break;
    case RADIO_TRANSFER:
        if (control.slot == 0) {
            end_transfer();
            break;
        }
        target_ = -1;
        if (mode_ == TMode::Broadcast)
            transfer_exchanges_ = 0;
        if (control.slot == kCloneSlot) {
            const TLogger* logger = last_beacon_ ? find(*last_beacon_) : nullptr;
            target_ = logger ? int(logger - loggers_.data()) : -1;
            mode_ = TMode::Clone;
        } else if (const std::optional<TRadioName> name = broadcast_slot(last_broadcast_, control.slot)) {
            const TLogger* logger = find(*name);
            target_ = logger ? int(logger - loggers_.data()) : -1;
            mode_ = TMode::Report;
        }
        // A logger asleep hears no transfer: the master's frames go unanswered.
        if (target_ >= 0 && loggers_[std::size_t(target_)].awake == 0)
            target_ = -1;
        if (target_ >= 0) {
            TLogger& logger = loggers_[std::size_t(target_)];
            logger.answered = 0;
            logger.heard = 0;
            logger.heard_ok = 0;
            logger.pending_answer.reset();
            logger.clone_image.clear();
            logger.clone_pending.reset();
            logger.in_transfer = true;
            logger.last_heard_exchange = exchanges_;
            // Its report as it stands when asked: blocks sent later belong to the same report.
            logger.report_snapshot = report_of(logger, unix_now());
        }
        break;
    default:
        break;
    }
}

// The master changes frequency. A logger that heard a countdown before goes along; the others lose the
// master until they have searched for it.
void TSimRadioNetwork::hop() {
    for (TLogger& logger : loggers_) {
        if (logger.hops_followed == hops_ && logger.hops_known > 0) {
            ++logger.hops_followed;
            --logger.hops_known;
        }
    }
    ++hops_;
}

void TSimRadioNetwork::end_transfer() {
    if (mode_ == TMode::Clone && target_ >= 0 && loggers_[std::size_t(target_)].in_transfer)
        take_clone(loggers_[std::size_t(target_)]);
    if (target_ >= 0)
        loggers_[std::size_t(target_)].in_transfer = false;
    mode_ = TMode::Broadcast;
    target_ = -1;
}

void TSimRadioNetwork::send(const TRadioFrame& frame) {
    std::lock_guard lock(mutex_);
    rx_length_ = 0;
    received_.fill(0);
    if (!started_)
        return;
    ++exchanges_;
    if (mode_ == TMode::Broadcast)
        broadcast_exchange(frame);
    else
        transfer_exchange(frame);
}

// Whether the logger's wake-up has come. The master broadcasts on every exchange; a wake-up while it
// was broadcasting is heard at the next exchange however late that comes, for at the loggers' own pace
// (a sped-up clock makes each of the master's steps span seconds of theirs) exchanges come every 15 ms.
// Only a genuine break, the engine stopped or a transfer longer than a logger listens, finds it asleep:
// it missed those wake-ups.
bool TSimRadioNetwork::wakes_now(TLogger& logger, int64_t now) {
    if (ping_every_ != 0)
        return broadcast_exchanges_ % ping_every_ == logger.phase % ping_every_;
    const double period = logger_period(logger);
    while (
        double(now) >= logger.next_wake + period ||
        (logger.next_wake < broadcasting_since_ && double(now) >= logger.next_wake + double(kListenSeconds)))
        logger.next_wake += period;
    return double(now) >= logger.next_wake;
}

void TSimRadioNetwork::broadcast_exchange(const TRadioFrame& frame) {
    last_broadcast_ = frame;
    ++broadcast_exchanges_;
    const int64_t now = unix_now();
    if (broadcast_break_) {
        broadcasting_since_ = double(now);
        broadcast_break_ = false;
    }
    std::vector<TLogger*> due;
    for (TLogger& logger : loggers_) {
        logger.awake = std::max(logger.awake - 1, 0);
        if (wakes_now(logger, now))
            due.push_back(&logger);
    }
    if (ping_every_ == 0 && !due.empty()) {
        // Of the wake-ups come, the first is this exchange's, with any within the same exchange at the
        // loggers' pace; the later ones wait for the next exchanges, still awake.
        std::sort(due.begin(), due.end(),
                  [](const TLogger* x, const TLogger* y) { return x->next_wake < y->next_wake; });
        const double first = due.front()->next_wake;
        due.erase(std::find_if(due.begin(), due.end(),
                               [first](const TLogger* logger) {
                                   return logger->next_wake - first >= kExchangeSeconds;
                               }),
                  due.end());
    }
    std::vector<TLogger*> senders;
    for (TLogger* waking : due) {
        TLogger& logger = *waking;
        if (ping_every_ == 0)
            logger.next_wake += logger_period(logger); // this wake-up is spent, heard or not
        if (logger.setup.faults.silent || logger.setup.channel != channel_)
            continue;
        if (logger.hops_followed != hops_) {
            // Lost after a hop it did not hear of: it searches the frequencies for kSearchWakeups of its
            // wake-ups and is back on the master's at the next.
            if (logger.searching < kSearchWakeups) {
                ++logger.searching;
                continue;
            }
            logger.searching = 0;
            logger.hops_followed = hops_;
            logger.hops_known = 0;
        }
        if (lost(logger)) // it did not hear the broadcast and sleeps again
            continue;
        logger.hops_known = frame[0];
        logger.awake = kAwakeExchanges;
        senders.push_back(&logger);
    }
    if (senders.empty())
        return;
    // Two pings in one exchange: the master makes out neither, and neither logger knows.
    if (senders.size() > 1)
        return;
    TLogger& sender = *senders.front();
    if (sender.setup.idle)
        last_beacon_ = name_from(sender.setup.name);
    if (sender.setup.faults.unheard || lost(sender))
        return;
    deliver(sender, ping_of(sender, now));
}

bool TSimRadioNetwork::chance(double p) {
    return p > 0 && std::uniform_real_distribution<double>(0.0, 1.0)(noise_) < p;
}

bool TSimRadioNetwork::lost(const TLogger& logger) {
    return chance(logger.setup.faults.loss);
}

// A frame of the logger's reaches the master, whole or damaged.
void TSimRadioNetwork::deliver(TLogger& logger, const TRadioFrame& frame) {
    received_ = frame;
    rx_length_ = uint8_t(kRadioBlockSize);
    if (!chance(logger.setup.faults.damage))
        return;
    if (chance(0.5)) {
        rx_length_ = uint8_t(std::uniform_int_distribution<int>(1, int(kRadioBlockSize) - 1)(noise_));
        std::fill(received_.begin() + rx_length_, received_.end(), uint8_t(0));
        return;
    }
    const int flips = std::uniform_int_distribution<int>(1, 3)(noise_);
    for (int i = 0; i < flips; ++i) {
        const int bit = std::uniform_int_distribution<int>(0, int(kRadioBlockSize) * 8 - 1)(noise_);
        received_[std::size_t(bit / 8)] ^= uint8_t(1u << (bit % 8));
    }
}

bool TSimRadioNetwork::use_up(std::vector<uint32_t>& losses, uint32_t number) {
    const auto found = std::find(losses.begin(), losses.end(), number);
    if (found == losses.end())
        return false;
    losses.erase(found);
    return true;
}

bool TSimRadioNetwork::reaches_master(TLogger& logger) {
    const TSimRadioFaults& faults = logger.setup.faults;
    ++logger.answered;
    if (faults.lose_answer_every != 0 && logger.answered % faults.lose_answer_every == 0)
        return false;
    if (faults.unheard || use_up(logger.setup.faults.lost_answers, logger.answered))
        return false;
    return !lost(logger);
}

bool TSimRadioNetwork::hears(TLogger& logger) {
    const TSimRadioFaults& faults = logger.setup.faults;
    ++logger.heard;
    if (faults.silent || logger.setup.channel != channel_ || logger.hops_followed != hops_)
        return false;
    if (faults.lose_every != 0 && logger.heard % faults.lose_every == 0)
        return false;
    if (use_up(logger.setup.faults.lost_frames, logger.heard))
        return false;
    if (faults.silent_after_transfer_frames && logger.heard_ok >= *faults.silent_after_transfer_frames)
        return false;
    if (lost(logger))
        return false;
    ++logger.heard_ok;
    return true;
}

void TSimRadioNetwork::transfer_exchange(const TRadioFrame& frame) {
    if (++transfer_exchanges_ > kListenExchanges)
        broadcast_break_ = true;
    if (target_ < 0)
        return;
    TLogger& logger = loggers_[std::size_t(target_)];
    // Too long without a frame: it gave the transfer up and sleeps; its half-taken copy is gone.
    if (logger.in_transfer && exchanges_ - logger.last_heard_exchange - 1 > kTransferTimeout) {
        logger.in_transfer = false;
        logger.awake = 0;
        logger.clone_image.clear();
    }
    if (!logger.in_transfer || !hears(logger))
        return;
    logger.last_heard_exchange = exchanges_;
    if (mode_ == TMode::Report) {
        // It answers the request it heard before, and keeps this one for the next exchange.
        if (logger.pending_answer && reaches_master(logger))
            deliver(logger, *logger.pending_answer);
        const auto offset = std::size_t(frame[0] | frame[1] << 8);
        const std::array<uint8_t, kRadioReportSize> report =
            logger.report_snapshot.value_or(report_of(logger, unix_now()));
        TRadioFrame answer{};
        if (offset + kRadioBlockSize <= report.size())
            std::copy_n(report.begin() + std::ptrdiff_t(offset), kRadioBlockSize, answer.begin());
        logger.pending_answer = answer;
        return;
    }
    // Cloning: the block heard before is taken and acknowledged; this one waits for the next exchange.
    if (logger.clone_pending) {
        const auto offset = uint16_t(logger.clone_image.size());
        logger.clone_image.insert(logger.clone_image.end(), logger.clone_pending->begin(),
                                  logger.clone_pending->end());
        if (reaches_master(logger)) {
            TRadioFrame acknowledgement{};
            acknowledgement[0] = uint8_t(offset);
            acknowledgement[1] = uint8_t(offset >> 8);
            deliver(logger, acknowledgement);
        }
    }
    logger.clone_pending = frame;
}

namespace {

// What a logger can check of an image before it takes it: a length the layout allows, the head's CRC, the
// filler, and a text of non-zero bytes behind fewer than one block and at least one byte of zeros, so
// that a block stored twice or the zeros after the image are found.
bool clone_image_holds(const std::vector<uint8_t>& image) {
    constexpr std::size_t head = 96;
    if (image.size() < head || image.size() % kRadioBlockSize != 0)
        return false;
    _clone_msg_t message;
    std::memcpy(&message, image.data(), sizeof message);
    if (crc16(image.data(), offsetof(_clone_msg_t, crc)) != message.crc)
        return false;
    if (!std::all_of(image.begin() + sizeof message, image.begin() + head,
                     [](uint8_t b) { return b == 0xFF; }))
        return false;
    if (image.size() == head)
        return true;
    const auto text = std::find_if(image.begin() + head, image.end(), [](uint8_t b) { return b != 0; });
    const auto zeros = std::size_t(text - (image.begin() + head));
    return zeros >= 1 && zeros <= kRadioBlockSize && text != image.end() &&
           std::find(text, image.end(), uint8_t(0)) == image.end();
}

} // namespace

void TSimRadioNetwork::take_clone(TLogger& logger) {
    const std::vector<uint8_t>& image = logger.clone_image;
    // The zero block after the image, heard last, says the image is whole.
    const bool ended =
        logger.clone_pending && std::all_of(logger.clone_pending->begin(), logger.clone_pending->end(),
                                            [](uint8_t b) { return b == 0; });
    const bool holds = ended && clone_image_holds(image);
    if (tell_clones_)
        std::fprintf(stderr, "simulated radio logger %s %s a clone image of %zu bytes, CRC-32 %08x\n",
                     logger.setup.name.constData(), holds ? "took" : "refused", image.size(),
                     unsigned(crc32(image.data(), image.size())));
    if (!holds) {
        ++logger.refused; // it stays as it was and goes on beaconing
        return;
    }
    _clone_msg_t head;
    std::memcpy(&head, image.data(), sizeof head);
    logger.clones.push_back(image);
    // A copy of the master: its password, settings and text.
    TSimRadioLoggerSetup& setup = logger.setup;
    setup.password = QByteArray(head.password, 6);
    setup.settings = head.settings;
    const auto text_begin = std::find_if(image.begin() + 96, image.end(), [](uint8_t b) { return b != 0; });
    setup.text = QByteArray(reinterpret_cast<const char*>(image.data()) + (text_begin - image.begin()),
                            image.end() - text_begin);
    // Its run begins at the master's start, or now when that lies behind: a copy has no readings from
    // before it was made.
    setup.start_time = uint32_t(std::max<int64_t>(head.start_time, unix_now()));
    setup.idle = false;
    setup.monitor_state = 1;
}

TRadioFrame TSimRadioNetwork::ping_of(const TLogger& logger, int64_t now) const {
    const TSimRadioLoggerSetup& setup = logger.setup;
    _ping_msg_t ping{};
    ping.monitor_state = setup.monitor_state;
    std::memcpy(ping.sender_id, name_from(setup.name).data(), 4);
    const int64_t taken = samples_taken(setup, logger_time(logger, now));
    if (taken > 0) {
        const int count = int(std::min<int64_t>(taken, kRingPlaces));
        const int write_index = int(taken % kRingPlaces);
        ping.ring_info = uint8_t((kRingPlaces - count) << 4 | write_index);
        for (int j = 0; j < count; ++j) {
            const int64_t k = taken - count + j; // the sample's number in the run, oldest first
            const int place = int(k % kRingPlaces);
            put_ring_sample(
                ping.samples, place,
                radio_temperature(setup.base_celsius, int64_t(setup.start_time) + k * run_period(setup)));
        }
        ping.data_word = uint16_t(std::max<int64_t>(taken & 0xFFFF, 1));
    }
    TRadioFrame frame;
    std::memcpy(frame.data(), &ping, sizeof ping);
    return frame;
}

std::array<uint8_t, kRadioReportSize> TSimRadioNetwork::report_of(const TLogger& logger, int64_t now) const {
    const TSimRadioLoggerSetup& setup = logger.setup;
    const int64_t taken = samples_taken(setup, logger_time(logger, now));
    point_vector_t points;
    for (int64_t k = 0; k < taken; ++k) {
        const int64_t t = int64_t(setup.start_time) + k * run_period(setup);
        points.push_back({uint32_t(t), float(radio_temperature(setup.base_celsius, t))});
    }
    TRadioReport report;
    report.start_time = setup.start_time;
    report.end_time = points.empty() ? setup.start_time : points.back().time;
    report.settings = setup.settings;
    const TExperiment trip(setup.settings, points, QByteArray());
    std::copy(std::begin(trip.zone_stats), std::end(trip.zone_stats), report.zone_stats.begin());
    report.status = 1;
    report.memory_used = setup.memory_used;
    report.battery_level = setup.battery_level;
    std::array<uint8_t, kRadioReportSize> bytes = build_report(report);
    if (setup.faults.wrong_crc)
        bytes[126] ^= 0x5A;
    return bytes;
}

TSimRadioNetwork::TLogger* TSimRadioNetwork::find(const TRadioName& name) {
    for (TLogger& logger : loggers_)
        if (name_from(logger.setup.name) == name)
            return &logger;
    return nullptr;
}

const TSimRadioNetwork::TLogger* TSimRadioNetwork::find(const QByteArray& name) const {
    for (const TLogger& logger : loggers_)
        if (logger.setup.name == name)
            return &logger;
    return nullptr;
}

TRadioFrame TSimRadioNetwork::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

uint8_t TSimRadioNetwork::rx_length() const {
    std::lock_guard lock(mutex_);
    return rx_length_;
}

uint8_t TSimRadioNetwork::channel() const {
    std::lock_guard lock(mutex_);
    return channel_;
}

uint8_t TSimRadioNetwork::slot() const {
    std::lock_guard lock(mutex_);
    return slot_;
}

uint8_t TSimRadioNetwork::action() const {
    std::lock_guard lock(mutex_);
    return action_;
}

bool TSimRadioNetwork::started() const {
    std::lock_guard lock(mutex_);
    return started_;
}

bool TSimRadioNetwork::transfer_open() const {
    std::lock_guard lock(mutex_);
    return mode_ != TMode::Broadcast;
}

int TSimRadioNetwork::hops() const {
    std::lock_guard lock(mutex_);
    return hops_;
}

TRadioFrame TSimRadioNetwork::last_broadcast() const {
    std::lock_guard lock(mutex_);
    return last_broadcast_;
}

std::optional<TSimRadioLoggerSetup> TSimRadioNetwork::logger(const QByteArray& name) const {
    std::lock_guard lock(mutex_);
    const TLogger* found = find(name);
    return found ? std::optional(found->setup) : std::nullopt;
}

std::array<uint8_t, kRadioReportSize> TSimRadioNetwork::report(const QByteArray& name) const {
    std::lock_guard lock(mutex_);
    const TLogger* found = find(name);
    return found ? report_of(*found, unix_now()) : std::array<uint8_t, kRadioReportSize>{};
}

void TSimRadioNetwork::set_faults(const QByteArray& name, const TSimRadioFaults& faults) {
    std::lock_guard lock(mutex_);
    for (TLogger& logger : loggers_)
        if (logger.setup.name == name)
            logger.setup.faults = faults;
}

std::vector<std::vector<uint8_t>> TSimRadioNetwork::clones_taken(const QByteArray& name) const {
    std::lock_guard lock(mutex_);
    const TLogger* found = find(name);
    return found ? found->clones : std::vector<std::vector<uint8_t>>{};
}

int TSimRadioNetwork::clones_refused(const QByteArray& name) const {
    std::lock_guard lock(mutex_);
    const TLogger* found = find(name);
    return found ? found->refused : 0;
}

bool TSimRadioNetwork::follows_master(const QByteArray& name) const {
    std::lock_guard lock(mutex_);
    const TLogger* found = find(name);
    return found != nullptr && found->hops_followed == hops_;
}

double TSimRadioNetwork::drift_ppm(const QByteArray& name) const {
    std::lock_guard lock(mutex_);
    const TLogger* found = find(name);
    return found ? found->drift * 1e6 : 0.0;
}

} // namespace qm
