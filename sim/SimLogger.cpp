/*
 * Simulates a logger's firmware. receive buffers request bytes, cuts them into frames by each
 * command code's request_length, and execute applies each frame to the setup state and appends any
 * reply bytes. A running trip is not ticked: catch_up appends the points owed under the program's
 * clock only when the information record is read or a new trip starts. log_full keeps every record
 * within memory_capacity, counting the identity block and the end byte. The public getters take
 * the same mutex as receive, so other threads may call them.
 */
#include "sim/SimLogger.h"

#include "device/Clock.h"
#include "device/Commands.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qm {
namespace {

constexpr std::array<uint8_t, 4> kIdentityCode = {'Q', 'M', 'L', '1'};

// A cold room's day: a slow swing around 4.5 °C with a small ripple.
double live_temperature(int64_t t) {
    constexpr double kPi = 3.14159265358979323846;
    return 4.5 + 2.0 * std::sin(2 * kPi * double(t % 86400) / 86400.0) + 0.25 * std::sin(double(t) / 700.0);
}

} // namespace

TSimLogger::TSimLogger(TSimLoggerSetup setup)
    : state_(std::move(setup)) {
    // Pads a short name with spaces and cuts a long one, so the four bytes copied into the
    // identity block and the information record always exist; "42" becomes "42  ".
    state_.name = state_.name.leftJustified(4, ' ', true);
    // Set now so that a log read before any information read returns the whole image.
    reported_log_size_ = uint32_t(image().size());
}

std::vector<uint8_t> TSimLogger::receive(std::span<const uint8_t> bytes) {
    std::lock_guard lock(mutex_);
    std::vector<uint8_t> reply;
    pending_.insert(pending_.end(), bytes.begin(), bytes.end());
    std::size_t pos = 0;
    while (pos < pending_.size()) {
        const std::size_t length = request_length(pending_[pos]);
        if (length == 0) { // a code it does not know: the firmware skips the byte
            ++pos;
            continue;
        }
        // An incomplete frame, such as one split across two reports, stays in pending_ until the
        // rest arrives.
        if (pos + length > pending_.size())
            break;
        const std::span<const uint8_t> frame(pending_.data() + pos, length);
        frames_.emplace_back(frame.begin(), frame.end());
        execute(frame, reply);
        pos += length;
    }
    // Drops the executed frames and skipped bytes; a partial frame's bytes stay at the front.
    pending_.erase(pending_.begin(), pending_.begin() + std::ptrdiff_t(pos));
    return reply;
}

void TSimLogger::execute(std::span<const uint8_t> frame, std::vector<uint8_t>& reply) {
    const uint8_t* args = frame.data() + 1;
    switch (frame[0]) {
    case CMD_READ_INFO: {
        const int64_t now = unix_now();
        catch_up(now);
        const _dev_info_t info = make_info(now);
        reported_log_size_ = info.log_size;
        // The reply is the raw bytes of the struct, so its layout is what goes on the wire.
        const auto* bytes = reinterpret_cast<const uint8_t*>(&info);
        reply.insert(reply.end(), bytes, bytes + sizeof info);
        break;
    }
    case CMD_READ_LOG: {
        // Exactly as long as the last information record said, which is what the program asks for.
        std::vector<uint8_t> image = this->image();
        // Cut or padded with kLogEnd to the size last reported: with 300 reported and a 320-byte
        // image, only the first 300 bytes go out.
        image.resize(reported_log_size_, kLogEnd);
        reply.insert(reply.end(), image.begin(), image.end());
        break;
    }
    case CMD_LOGIN:
        // Every login decides ownership anew, so a wrong password clears it; the four-iterator
        // equal also compares lengths, so a stored password that is not kPasswordLength bytes
        // never matches.
        owner_ = std::equal(args, args + kPasswordLength, state_.password.constData(),
                            state_.password.constData() + state_.password.size());
        break;
    case CMD_SET_PASSWORD:
        if (owner_)
            state_.password = QByteArray(reinterpret_cast<const char*>(args), kPasswordLength);
        break;
    case CMD_WRITE_SETTINGS:
        if (owner_ && !log_full(1 + kParametersSize)) {
            std::memcpy(&state_.settings, args, kParametersSize);
            state_.log.settings(state_.settings);
            measuring_ = false;
            state_.status = STATUS_RESET;
        }
        break;
    case CMD_START:
        if (owner_ && !log_full(5)) {
            // Logs the old trip's owed points before the counters below are reset for the new one.
            catch_up(unix_now());
            state_.start_time = read_le32(args);
            // The first point is start_delay minutes after the requested start: start 1000 with a
            // delay of 2 gives 1120.
            trip_first_point_ = int64_t(state_.start_time) + int64_t(state_.settings.start_delay) * 60;
            trip_points_ = 0;
            measuring_ = true;
            state_.log.start(uint32_t(trip_first_point_));
            state_.status = STATUS_WORKABLE;
            state_.monitor_state = MONITOR_OK;
        }
        break;
    case CMD_RESET_MONITOR:
        if (owner_)
            state_.monitor_state = MONITOR_RESET;
        break;
    case CMD_WRITE_TEXT:
        if (owner_ && !log_full(1 + kTextPieceSize)) {
            TTextPiece piece;
            std::memcpy(piece.data(), args, piece.size());
            state_.log.text_piece(piece);
            measuring_ = false; // a text record closes the running trip
        }
        break;
    case CMD_RADIO_RECEIVE: {
        // Without a radio the reply is a zeroed frame, keeping the reply length fixed.
        const TRadioFrame frame = state_.radio ? state_.radio->received() : TRadioFrame{};
        reply.insert(reply.end(), frame.begin(), frame.end());
        break;
    }
    case CMD_RADIO_START:
        if (state_.radio)
            state_.radio->start();
        break;
    case CMD_RADIO_CONTROL:
        if (state_.radio)
            state_.radio->control({args[0], args[1], args[2]});
        break;
    case CMD_RADIO_SEND:
        if (state_.radio) {
            TRadioFrame frame;
            std::copy_n(args, frame.size(), frame.begin());
            state_.radio->send(frame);
        }
        break;
    default: // Attach changes nothing here
        break;
    }
}

void TSimLogger::catch_up(int64_t now) {
    if (!measuring_ || now < trip_first_point_)
        return;
    const int64_t period = std::max<int64_t>(state_.settings.period, 1) * 60;
    // Points fall at the first point's time plus whole periods: with a 5-minute period and now =
    // first + 650, owed is 650/300 + 1 = 3. The loop starts at trip_points_, so repeated calls add
    // only new points.
    const int64_t owed = (now - trip_first_point_) / period + 1;
    std::vector<uint16_t> words;
    for (int64_t k = trip_points_; k < owed; ++k) {
        // Checks room for every word so far plus this one, two bytes each, and one byte more; when
        // memory runs out the trip ends with END_MEMORY and the words gathered still go into the
        // log.
        if (log_full(2 * (words.size() + 1) + 1)) {
            measuring_ = false;
            state_.status = STATUS_ENDED;
            state_.end_reason = END_MEMORY;
            break;
        }
        // The temperature is taken at the point's own time, so a late catch-up logs the same
        // values as a timely one.
        words.push_back(sample_word(k == 0 ? 0 : 1, live_temperature(trip_first_point_ + k * period)));
    }
    trip_points_ += int64_t(words.size());
    state_.log.samples(words);
}

bool TSimLogger::log_full(std::size_t more) const {
    // The identity block, the records, the new bytes and the trailing end byte must all fit in
    // memory_capacity.
    return kIdentityBlockSize + state_.log.size() + more + 1 > state_.memory_capacity;
}

TIdentityBlock TSimLogger::identity() const {
    // Layout: four code bytes, firmware major and minor, the build little-endian, four name bytes,
    // then resource_since little-endian at bytes 12 to 15.
    TIdentityBlock block{};
    std::copy(kIdentityCode.begin(), kIdentityCode.end(), block.begin());
    block[4] = state_.fw_major;
    block[5] = state_.fw_minor;
    block[6] = uint8_t(state_.fw_build);
    block[7] = uint8_t(state_.fw_build >> 8);
    std::memcpy(block.data() + 8, state_.name.constData(), 4);
    for (int i = 0; i < 4; ++i)
        block[12 + i] = uint8_t(state_.resource_since >> (8 * i));
    return block;
}

std::vector<uint8_t> TSimLogger::image() const {
    std::vector<uint8_t> image = state_.log.image(identity());
    // The end byte is part of the image, so it counts in log_size and memory_used.
    image.push_back(kLogEnd);
    return image;
}

_dev_info_t TSimLogger::make_info(int64_t now) const {
    _dev_info_t info{};
    info.fw_major = state_.fw_major;
    info.fw_minor = state_.fw_minor;
    info.fw_build = state_.fw_build;
    std::memcpy(info.name, state_.name.constData(), 4);
    info.resource_since = state_.resource_since;
    info.device_time = uint32_t(now);
    info.start_time = state_.start_time;
    info.battery_level = state_.battery_level;
    info.battery_voltage = state_.battery_voltage;
    const std::size_t size = image().size();
    // Memory use in 256ths of capacity, capped at 256: 32768 bytes of 131072 give 64.
    info.memory_used = int16_t(std::min<std::size_t>(size * 256 / state_.memory_capacity, 256));
    info.log_size = uint32_t(size);
    info.hardware = state_.hardware;
    if (state_.log.size() > 0)
        info.hardware |= kHardwareLogPresent;
    info.monitor_state = state_.monitor_state;
    info.status = state_.status;
    info.end_reason = state_.end_reason;
    info.flags = owner_ ? kFlagOwner : 0;
    if (state_.radio) {
        info.radio_rx_length = state_.radio->rx_length();
        info.radio_channel = state_.radio->channel();
        info.radio_slot = state_.radio->slot();
        info.radio_action = state_.radio->action();
    }
    return info;
}

// Unlike the read-info command this neither catches up nor changes reported_log_size_, so a test
// looking in does not alter what the next log read returns.
_dev_info_t TSimLogger::info() const {
    std::lock_guard lock(mutex_);
    return make_info(unix_now());
}

std::vector<uint8_t> TSimLogger::log_image() const {
    std::lock_guard lock(mutex_);
    return image();
}

TParameters TSimLogger::settings() const {
    std::lock_guard lock(mutex_);
    return state_.settings;
}

QByteArray TSimLogger::password() const {
    std::lock_guard lock(mutex_);
    return state_.password;
}

bool TSimLogger::owner() const {
    std::lock_guard lock(mutex_);
    return owner_;
}

std::vector<std::vector<uint8_t>> TSimLogger::frames() const {
    std::lock_guard lock(mutex_);
    return frames_;
}

} // namespace qm
