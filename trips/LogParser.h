#pragma once

#include "settings/Parameters.h"
#include "trips/Experiment.h"

#include <QByteArray>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace qm {

// Decodes the records part of a log image (the image without its 16-byte identity block) into trips,
// one per call of parse_next, oldest first.
class TLogParser {
public:
    explicit TLogParser(std::span<const uint8_t> records);

    // The next trip, or nothing when the log holds no further trip with points.
    std::unique_ptr<TExperiment> parse_next();

    // Text collected during the last call: after the final call, the text written after the last trip.
    const QByteArray& text() const { return text_; }
    int32_t fault_code() const { return fault_code_; }
    uint32_t fault_time() const { return fault_time_; }
    // Offsets of settings records within the records part.
    std::optional<std::size_t> first_settings() const { return first_settings_; }
    std::optional<std::size_t> last_settings() const { return last_settings_; }
    std::optional<TParameters> last_settings_record() const;

private:
    enum TState { BEFORE_START = 0, IN_TRIP = 1, TRIP_ENDED = 2, LOG_ENDED = 3 };

    void next_record_kind();
    std::size_t record_length() const;
    void process(uint8_t kind, std::size_t count, const uint8_t* items, std::optional<int64_t>& t,
                 point_vector_t& points);
    uint8_t period() const;

    std::span<const uint8_t> data_;
    std::size_t pos_ = 0;
    QByteArray text_;
    int32_t fault_code_ = 0;
    uint32_t fault_time_ = 0;
    std::optional<std::size_t> first_settings_;
    std::optional<std::size_t> last_settings_;
    TState state_ = BEFORE_START;
};

// Everything one log image holds, as a device object takes it over.
struct TLogContents {
    std::vector<std::unique_ptr<TExperiment>> trips; // oldest first
    QByteArray log_text;
    int32_t fault_code = 0;
    uint32_t fault_time = 0;
    std::optional<std::size_t> first_log_settings; // offset in the whole image
    std::optional<TParameters> last_settings;
};

// Runs a parser over a whole image, identity block first. An image shorter than the block holds nothing.
TLogContents decode_log_image(std::span<const uint8_t> image);

} // namespace qm
