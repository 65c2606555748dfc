#include "trips/LogParser.h"

#include "settings/Defaults.h"
#include "trips/LogFormat.h"

#include <cstring>

namespace qm {
TLogParser::TLogParser(std::span<const uint8_t> records)
    : data_(records) {}

// Kind 7 has no defined item size, so nothing after such a header can be framed: like erased memory, it
// ends the log. A trip in progress ends with it and keeps its points.
void TLogParser::next_record_kind() {
    if (pos_ >= data_.size() || data_[pos_] == kLogEnd || (data_[pos_] & 7) == LOG_UNDEFINED) {
        state_ = LOG_ENDED;
        return;
    }
    const uint8_t kind = data_[pos_] & 7;
    if (state_ == BEFORE_START) {
        if (kind == LOG_START)
            state_ = IN_TRIP;
    } else if (state_ == IN_TRIP) {
        if (kind != LOG_SAMPLES && kind != LOG_BATTERY_FAULT && kind != LOG_MEMORY_FAULT &&
            kind != LOG_TIME_FAULT)
            state_ = TRIP_ENDED;
    }
}

std::size_t TLogParser::record_length() const {
    const uint8_t header = data_[pos_];
    return 1 + log_item_size(header & 7) * (header >> 3);
}

uint8_t TLogParser::period() const {
    // Without any settings record the log is read with the built-in settings, as its trips are built.
    const std::optional<TParameters> settings = last_settings_record();
    return settings ? settings->period : default_parameters().period;
}

std::optional<TParameters> TLogParser::last_settings_record() const {
    if (!last_settings_)
        return std::nullopt;
    return parameters_from_bytes(data_.subspan(*last_settings_ + 1));
}

std::unique_ptr<TExperiment> TLogParser::parse_next() {
    text_.clear();
    point_vector_t points;
    std::optional<int64_t> t; // the running time, set only by a start record
    state_ = BEFORE_START;
    next_record_kind();
    while (state_ < TRIP_ENDED) {
        const std::size_t length = record_length();
        if (pos_ + length <= data_.size())
            process(data_[pos_] & 7, data_[pos_] >> 3, data_.data() + pos_ + 1, t, points);
        pos_ += length;
        next_record_kind();
    }
    const qsizetype nul = text_.lastIndexOf('\0');
    if (nul >= 0)
        text_.remove(0, nul + 1);
    else
        text_.clear();
    if (points.empty())
        return nullptr;
    return std::make_unique<TExperiment>(last_settings_record(), std::move(points), text_);
}

// Records whose count is 0 carry no item: they take part in the state table by their kind and are
// otherwise skipped. Samples before a start record have no time base and are left out of every trip.
void TLogParser::process(uint8_t kind, std::size_t count, const uint8_t* items, std::optional<int64_t>& t,
                         point_vector_t& points) {
    if (count == 0)
        return;
    switch (kind) {
    case LOG_SETTINGS:
        last_settings_ = pos_;
        if (!first_settings_)
            first_settings_ = pos_;
        break;
    case LOG_TEXT:
        text_.append(reinterpret_cast<const char*>(items), qsizetype(kTextPieceSize));
        break;
    case LOG_START:
        t = read_le32(items);
        break;
    case LOG_SAMPLES: {
        if (!t)
            break;
        const int64_t step_seconds = int64_t(period()) * 60;
        for (std::size_t i = 0; i < count; ++i) {
            const uint16_t word = uint16_t(items[2 * i] | items[2 * i + 1] << 8);
            const int step = sample_step(word);
            if (step > 0) {
                *t += step * step_seconds;
                if (*t % 60 != 0)
                    *t = *t - *t % 60 + 60;
            }
            points.push_back({uint32_t(*t), sample_temperature(word)});
        }
        break;
    }
    case LOG_BATTERY_FAULT:
        fault_code_ = 1;
        fault_time_ = read_le32(items);
        break;
    case LOG_MEMORY_FAULT:
        fault_code_ = 3;
        fault_time_ = read_le32(items);
        break;
    case LOG_TIME_FAULT:
        fault_code_ = 2;
        fault_time_ = read_le32(items);
        break;
    default:
        break;
    }
}

TLogContents decode_log_image(std::span<const uint8_t> image) {
    TLogContents contents;
    if (image.size() < kIdentityBlockSize)
        return contents;
    TLogParser parser(image.subspan(kIdentityBlockSize));
    while (auto trip = parser.parse_next())
        contents.trips.push_back(std::move(trip));
    contents.log_text = parser.text();
    contents.fault_code = parser.fault_code();
    contents.fault_time = parser.fault_time();
    if (parser.first_settings())
        contents.first_log_settings = kIdentityBlockSize + *parser.first_settings() + 1;
    contents.last_settings = parser.last_settings_record();
    return contents;
}

} // namespace qm
