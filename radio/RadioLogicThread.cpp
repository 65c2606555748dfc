#include "radio/RadioLogicThread.h"

#include "device/Clock.h"
#include "device/Crc16.h"
#include "device/DeviceUSB.h"

#include <algorithm>
#include <cstring>

namespace qm {

TRadioLogicThread::TRadioLogicThread(TDeviceUSB& master, TRadioOptions options)
    : master_(master)
    , timer_(std::make_unique<TMMTimer>(std::move(options.counter), options.timer_events)) {
    timer_->SetType(TimerEventType::etPeriodic);
    timer_->SetInterval(kInterval);
    timer_->SetResolution(kResolution);
    timer_->SetOnMMTimer([this](TMMTimer&) { Step(); });
}

TRadioLogicThread::~TRadioLogicThread() {
    end_timer();
}

void TRadioLogicThread::end_timer() {
    timer_.reset(); // joins the timer's thread, a step in progress included
}

bool TRadioLogicThread::Start() {
    if (timer_->Enabled())
        return true;
    hop_countdown_ = 0;
    pings_this_period_ = 0;
    pings_last_period_ = 0;
    period_start_ = unix_now();
    if (!master_.RadioStart())
        return false;
    settings_copy_ = master_.settings;
    clone_password_ = master_.password;
    clone_text_ = master_.log_text;
    if (master_.info) {
        clone_start_time_ = master_.info->start_time;
        radio_info_ = *master_.info;
    }
    timer_->SetEnabled(true);
    return true;
}

void TRadioLogicThread::Stop() {
    timer_->SetEnabled(false);
    timer_->WaitForCallback();
}

bool TRadioLogicThread::SetChannel(uint8_t channel) {
    if (timer_->Enabled() || !settings_copy_ || channel < 1 || channel > 25)
        return false;
    if (!master_.RadioControl(to_bytes(_radio_ctl_t{channel, radio_info_.radio_slot, RADIO_SET_CHANNEL})) ||
        !master_.ReadInfo())
        return false;
    radio_info_ = *master_.info;
    return true;
}

bool TRadioLogicThread::EndTransfer() {
    if (timer_->Enabled())
        return false;
    if (step_ == TStepProcedure::Tick)
        return true;
    buffer_.clear();
    closing_ = true;
    close_transfer();
    return step_ == TStepProcedure::Tick;
}

void TRadioLogicThread::hand_over(const TRadioFrame& broadcast) {
    std::lock_guard lock(pending_mutex_);
    pending_ = broadcast;
}

void TRadioLogicThread::Step() {
    switch (step_) {
    case TStepProcedure::Tick:
        Tick();
        break;
    case TStepProcedure::ReportStep:
        ReportStep();
        break;
    case TStepProcedure::CloneStep:
        CloneStep();
        break;
    }
}

bool TRadioLogicThread::control(uint8_t slot, uint8_t action) {
    return master_.RadioControl(to_bytes(_radio_ctl_t{radio_info_.radio_channel, slot, action}));
}

bool TRadioLogicThread::exchange(const TRadioFrame& out, uint8_t* in) {
    TRadioFrame received;
    if (!master_.RadioSend(out) || !master_.RadioReceive(received) || !master_.ReadInfo(radio_info_))
        return false;
    std::memcpy(in, received.data(), received.size());
    return true;
}

void TRadioLogicThread::wakeup_period(int64_t now) {
    const int64_t period = int64_t(settings_copy_ ? settings_copy_->period : 1) * 60;
    if (now <= period_start_ + period)
        return;
    const uint8_t countdown = hop_countdown_;
    if (pings_last_period_ != pings_this_period_)
        hop_countdown_ = pings_last_period_ > pings_this_period_ ? kHopRun : 0;
    pings_last_period_ = pings_this_period_;
    pings_this_period_ = 0;
    Post(std::make_unique<TWakeupPeriodExpiredNotify>(pings_last_period_));
    if (countdown == 0 && hop_countdown_ == kHopRun)
        Post(std::make_unique<TFhssStartedNotify>());
    if (hop_countdown_ != 0)
        --hop_countdown_;
    if (countdown != 0) {
        if (control(radio_info_.radio_slot, RADIO_HOP))
            Post(std::make_unique<TFhssHopNotify>());
        if (hop_countdown_ == 0)
            Post(std::make_unique<TFhssStoppedNotify>());
    }
    period_start_ += period; // one period per tick: a late engine catches up a period at a time
}

void TRadioLogicThread::Tick() {
    wakeup_period(unix_now());

    const TRadioFrame previous = live_;
    {
        std::lock_guard lock(pending_mutex_);
        if (pending_) {
            live_ = *pending_;
            pending_.reset();
        }
    }
    live_[0] = hop_countdown_;
    if (live_ != previous && control(radio_info_.radio_slot, RADIO_BROADCAST_CHANGED))
        Post(std::make_unique<TBroadcastUpdatedNotify>());

    TRadioFrame ping;
    if (!exchange(live_, ping.data()) || radio_info_.radio_rx_length != kRadioBlockSize)
        return;
    _ping_msg_t message;
    std::memcpy(&message, ping.data(), sizeof message);
    // Noise on the air is no logger: a sender must be named as loggers are.
    if (!valid_logger_name(name_of(message.sender_id)))
        return;
    Post(std::make_unique<TPingReceivedNotify>(ping));

    if (message.data_word == 0) { // a beacon: an idle logger, the candidate for cloning
        if (live_[1] != 0 && control(kCloneSlot, RADIO_TRANSFER)) {
            open_clone();
            Post(std::make_unique<TMasterCloneNotify>());
        }
        return;
    }
    // Otherwise the slots moved under it: it is asked again at its next ping.
    if (const std::optional<int> k = report_slot_of(previous, live_, name_of(message.sender_id));
        k && control(uint8_t(*k), RADIO_TRANSFER)) {
        open_report();
        Post(std::make_unique<TRadioReportNotify>());
    }
    ++pings_this_period_;
}

void TRadioLogicThread::open_report() {
    buffer_.assign(kRadioReportSize, 0);
    cursor_ = 0;
    retries_ = master_.RadioSend(build_block_request(0)) ? kRetries : 0;
    in_doubt_ = false;
    closing_ = false;
    step_ = TStepProcedure::ReportStep;
}

// The logger answers each request one exchange later, and a block carries no offset of its own. After a
// step without a good answer it is unknown which request the logger heard last, so the next step asks for
// the block at the cursor and drops whatever comes in it: any answer in that step proves the logger heard
// that request, and the step after brings the block at the cursor. Either direction's loss is so recovered
// within the transfer, and no block is ever stored at another block's place.
void TRadioLogicThread::ReportStep() {
    if (!closing_ && cursor_ < kRadioReportSize && retries_ > 0) {
        const auto asked = uint16_t(in_doubt_ ? cursor_ : cursor_ + kRadioBlockSize);
        TRadioFrame block;
        if (!exchange(build_block_request(asked), block.data()))
            return;
        const uint8_t length = radio_info_.radio_rx_length;
        if (length == 0) {
            --retries_;
            in_doubt_ = true;
        } else if (in_doubt_) {
            in_doubt_ = false; // the late answer goes; the logger now holds the block at the cursor
        } else if (length != kRadioBlockSize) {
            --retries_; // a block cut short on the air: asked for again
            in_doubt_ = true;
        } else {
            std::copy(block.begin(), block.end(), buffer_.begin() + std::ptrdiff_t(cursor_));
            cursor_ += kRadioBlockSize;
            retries_ = kRetries;
        }
    }
    if (closing_ || cursor_ >= kRadioReportSize || retries_ == 0) {
        if (!closing_) {
            if (cursor_ == kRadioReportSize && report_crc_valid(std::span<const uint8_t, kRadioReportSize>(
                                                   buffer_.data(), kRadioReportSize))) {
                std::array<uint8_t, kRadioReportSize> report;
                std::copy(buffer_.begin(), buffer_.end(), report.begin());
                Post(std::make_unique<TReportReceivedNotify>(report));
            }
            buffer_.clear();
            closing_ = true;
        }
        close_transfer();
    }
}

void TRadioLogicThread::open_clone() {
    const std::vector<uint8_t> image = build_clone_image(clone_password_, clone_start_time_,
                                                         settings_copy_.value_or(TParameters{}), clone_text_);
    clone_length_ = uint32_t(image.size());
    buffer_.assign(clone_length_ + kRadioBlockSize, 0); // the block after the image goes out too, as zeros
    std::copy(image.begin(), image.end(), buffer_.begin());
    reopens_ = 0;
    closing_ = false;
    step_ = TStepProcedure::CloneStep;
    retries_ = kRetries;
    send_first_clone_block();
}

void TRadioLogicThread::send_first_clone_block() {
    TRadioFrame first;
    std::copy_n(buffer_.begin(), kRadioBlockSize, first.begin());
    cursor_ = 0;
    first_block_taken_ = false;
    if (!master_.RadioSend(first))
        retries_ = 0;
}

// The copy starts again from its first block, the logger discarding what it took; false when the copy
// has been started over too often, or the master refused, and the transfer is to end as failed.
bool TRadioLogicThread::reopen_clone() {
    if (++reopens_ > kCloneReopens || !control(kCloneSlot, RADIO_TRANSFER)) {
        retries_ = 0;
        return false;
    }
    send_first_clone_block();
    Post(std::make_unique<TMasterCloneNotify>());
    return true;
}

// A logger takes the block it heard the exchange before and acknowledges where it stored it, counting by
// itself. Its acknowledgements alone cannot show that the first block was the one stored at 0: a logger
// that missed it stores the next one there and acknowledges 0, 32, 64 as in a good transfer. Only an
// acknowledgement in the very first step proves it (the logger can then have held nothing but block 0);
// after a step without one, the copy starts over. Later, an acknowledgement that is not the cursor's
// means a block was stored twice or the count went astray: again the copy starts over. So a transfer
// reaches progress 1 only with the master's image in the logger, holding the zeros after it as the last
// frame heard, which tells the logger the image is whole.
void TRadioLogicThread::CloneStep() {
    if (!closing_ && cursor_ < clone_length_ && retries_ > 0) {
        TRadioFrame out;
        std::copy_n(buffer_.begin() + std::ptrdiff_t(cursor_ + kRadioBlockSize), kRadioBlockSize,
                    out.begin());
        TRadioFrame acknowledgement;
        if (!exchange(out, acknowledgement.data()))
            return;
        const uint32_t offset = clone_acknowledged_offset(acknowledgement);
        const bool answered = radio_info_.radio_rx_length == kRadioBlockSize;
        if (!first_block_taken_ && cursor_ == 0 && !answered) {
            // Whether block 0 was taken is in doubt from here on.
            if (radio_info_.radio_rx_length == 0)
                --retries_;
            if (retries_ > 0)
                reopen_clone();
        } else if (!answered) {
            --retries_; // sent again at the next step; the acknowledgement then says what was taken
        } else if (offset == cursor_) {
            first_block_taken_ = true;
            retries_ = kRetries;
            cursor_ = offset + kRadioBlockSize;
            Post(std::make_unique<TCloneProgressNotify>(float(std::min<std::size_t>(cursor_, clone_length_)) /
                                                        float(clone_length_)));
        } else {
            reopen_clone();
        }
    }
    if (closing_ || cursor_ >= clone_length_ || retries_ == 0) {
        if (!closing_) {
            buffer_.clear();
            closing_ = true;
        }
        close_transfer();
    }
}

void TRadioLogicThread::close_transfer() {
    // Refused, the transfer stays in its closing state and the next steps ask again.
    if (!control(0, RADIO_TRANSFER))
        return;
    closing_ = false;
    step_ = TStepProcedure::Tick;
    Post(std::make_unique<TBroadcastNotify>());
}

} // namespace qm
