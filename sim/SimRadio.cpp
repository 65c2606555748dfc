#include "sim/SimRadio.h"

#include "device/Clock.h"
#include "device/Crc16.h"
#include "trips/Experiment.h"
#include "trips/LogFormat.h"

#include <algorithm>
#include <cmath>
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

TSimRadioNetwork::TSimRadioNetwork()
    : ping_every_(0) {}

TSimRadioNetwork::TSimRadioNetwork(uint32_t ping_every_exchanges)
    : ping_every_(std::max<uint32_t>(ping_every_exchanges, 1)) {}

void TSimRadioNetwork::add(TSimRadioLoggerSetup setup) {
    std::lock_guard lock(mutex_);
    TLogger logger;
    logger.setup = std::move(setup);
    loggers_.push_back(std::move(logger));
    place_phases();
}

// Spreads the loggers over the period so that their pings never collide, and keeps every wake-up clear of
// the period's ends, where a ping could be counted in either period.
void TSimRadioNetwork::place_phases() {
    const auto count = uint32_t(loggers_.size());
    for (uint32_t i = 0; i < count; ++i) {
        TLogger& logger = loggers_[i];
        if (ping_every_ != 0) {
            logger.phase = i * ping_every_ / count + 1;
        } else {
            const auto period = uint32_t(run_period(logger.setup));
            logger.phase = (i + 1) * period / (count + 1);
            logger.next_wake = started_at_ + logger.phase;
        }
    }
}

void TSimRadioNetwork::start() {
    std::lock_guard lock(mutex_);
    if (!started_) {
        started_at_ = unix_now();
        place_phases();
    }
    started_ = true;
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
        ++hops_;
        break;
    case RADIO_TRANSFER:
        if (control.slot == 0) {
            end_transfer();
        } else if (control.slot == kCloneSlot) {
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
        }
        break;
    default:
        break;
    }
}

void TSimRadioNetwork::end_transfer() {
    if (mode_ == TMode::Clone && target_ >= 0)
        take_clone(loggers_[std::size_t(target_)]);
    mode_ = TMode::Broadcast;
    target_ = -1;
}

void TSimRadioNetwork::send(const TRadioFrame& frame) {
    std::lock_guard lock(mutex_);
    rx_length_ = 0;
    received_.fill(0);
    if (!started_)
        return;
    if (mode_ == TMode::Broadcast)
        broadcast_exchange(frame);
    else
        transfer_exchange(frame);
}

bool TSimRadioNetwork::wakes_now(TLogger& logger, int64_t now) {
    if (ping_every_ != 0)
        return exchanges_ % ping_every_ == logger.phase % ping_every_;
    const int64_t period = run_period(logger.setup);
    // A master that sent nothing for a while (a transfer, a stop) finds it asleep: it missed those wake-ups.
    while (now >= logger.next_wake + kListenSeconds)
        logger.next_wake += period;
    if (now < logger.next_wake)
        return false;
    logger.next_wake += period;
    return true;
}

void TSimRadioNetwork::broadcast_exchange(const TRadioFrame& frame) {
    last_broadcast_ = frame;
    ++exchanges_;
    const int64_t now = unix_now();
    TLogger* sender = nullptr;
    for (TLogger& logger : loggers_) {
        logger.awake = std::max(logger.awake - 1, 0);
        // Two loggers waking in one exchange: the second waits for the next one, still within its wake-up.
        if (sender != nullptr && ping_every_ == 0 && now >= logger.next_wake)
            continue;
        if (!wakes_now(logger, now) || logger.setup.faults.silent || logger.setup.channel != channel_)
            continue;
        if (lost(logger)) // it did not hear the broadcast and sleeps again
            continue;
        logger.awake = kAwakeExchanges;
        if (sender == nullptr)
            sender = &logger;
    }
    if (sender == nullptr)
        return;
    if (sender->setup.idle)
        last_beacon_ = name_from(sender->setup.name);
    if (lost(*sender))
        return;
    received_ = ping_of(*sender, now);
    rx_length_ = uint8_t(kRadioBlockSize);
}

bool TSimRadioNetwork::lost(const TLogger& logger) {
    const double loss = logger.setup.faults.loss;
    return loss > 0 && std::uniform_real_distribution<double>(0.0, 1.0)(noise_) < loss;
}

bool TSimRadioNetwork::reaches_master(TLogger& logger) {
    const TSimRadioFaults& faults = logger.setup.faults;
    ++logger.answered;
    if (faults.lose_answer_every != 0 && logger.answered % faults.lose_answer_every == 0)
        return false;
    return !lost(logger);
}

bool TSimRadioNetwork::hears(TLogger& logger) {
    const TSimRadioFaults& faults = logger.setup.faults;
    ++logger.heard;
    if (faults.silent || logger.setup.channel != channel_)
        return false;
    if (faults.lose_every != 0 && logger.heard % faults.lose_every == 0)
        return false;
    if (faults.silent_after_transfer_frames && logger.heard_ok >= *faults.silent_after_transfer_frames)
        return false;
    if (lost(logger))
        return false;
    ++logger.heard_ok;
    return true;
}

void TSimRadioNetwork::transfer_exchange(const TRadioFrame& frame) {
    if (target_ < 0)
        return;
    TLogger& logger = loggers_[std::size_t(target_)];
    if (!hears(logger))
        return;
    if (mode_ == TMode::Report) {
        // It answers the request it heard before, and keeps this one for the next exchange.
        if (logger.pending_answer && reaches_master(logger)) {
            received_ = *logger.pending_answer;
            rx_length_ = uint8_t(kRadioBlockSize);
        }
        const auto offset = std::size_t(frame[0] | frame[1] << 8);
        const std::array<uint8_t, kRadioReportSize> report = report_of(logger, unix_now());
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
            received_.fill(0);
            received_[0] = uint8_t(offset);
            received_[1] = uint8_t(offset >> 8);
            rx_length_ = uint8_t(kRadioBlockSize);
        }
    }
    logger.clone_pending = frame;
}

void TSimRadioNetwork::take_clone(TLogger& logger) {
    const std::vector<uint8_t>& image = logger.clone_image;
    if (image.size() < sizeof(_clone_msg_t))
        return;
    _clone_msg_t head;
    std::memcpy(&head, image.data(), sizeof head);
    if (crc16(image.data(), offsetof(_clone_msg_t, crc)) != head.crc)
        return;
    logger.clones.push_back(image);
    // A copy of the master: its password, settings, text, and a run from the master's start.
    TSimRadioLoggerSetup& setup = logger.setup;
    setup.password = QByteArray(head.password, 6);
    setup.settings = head.settings;
    const auto text_begin =
        std::find_if(image.begin() + sizeof head, image.end(), [](uint8_t b) { return b != 0; });
    setup.text = QByteArray(reinterpret_cast<const char*>(image.data()) + (text_begin - image.begin()),
                            image.end() - text_begin);
    setup.start_time = head.start_time != 0 ? head.start_time : uint32_t(unix_now());
    setup.idle = false;
    setup.monitor_state = 1;
}

TRadioFrame TSimRadioNetwork::ping_of(const TLogger& logger, int64_t now) const {
    const TSimRadioLoggerSetup& setup = logger.setup;
    _ping_msg_t ping{};
    ping.monitor_state = setup.monitor_state;
    std::memcpy(ping.sender_id, name_from(setup.name).data(), 4);
    const int64_t taken = samples_taken(setup, now);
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
    const int64_t taken = samples_taken(setup, now);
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

} // namespace qm
