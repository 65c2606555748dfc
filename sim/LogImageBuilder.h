#pragma once

#include "device/DevInfo.h"
#include "settings/Parameters.h"
#include "trips/LogFormat.h"

#include <QByteArray>
#include <cstdint>
#include <span>
#include <vector>

namespace qm {

// Composes the records of a logger's log, for the simulated logger, scenarios, tests and fuzz seeds.
class TLogImageBuilder {
public:
    TLogImageBuilder& settings(const TParameters& p);
    // The accompanying text as the logger stores it: one text record per 32-byte piece.
    TLogImageBuilder& text(const QByteArray& cp1251);
    TLogImageBuilder& text_piece(const TTextPiece& piece);
    TLogImageBuilder& start(uint32_t time);
    // Sample words, in records of at most 31 words.
    TLogImageBuilder& samples(std::span<const uint16_t> words);
    // One point per period: the first with step `first_step`, the rest with step 1.
    TLogImageBuilder& temperatures(std::span<const double> celsius, int first_step = 0);
    TLogImageBuilder& fault(TLogRecordKind kind, uint32_t time);
    // Anything at all, for logs that break the format.
    TLogImageBuilder& raw(std::span<const uint8_t> bytes);
    TLogImageBuilder& end();

    const std::vector<uint8_t>& records() const { return records_; }
    std::size_t size() const { return records_.size(); }

    // The image as ReadLog returns it: the identity block, then the records.
    std::vector<uint8_t> image(const TIdentityBlock& identity) const;

private:
    TLogImageBuilder& record(uint8_t kind, std::span<const uint8_t> item);
    std::vector<uint8_t> records_;
};

} // namespace qm
