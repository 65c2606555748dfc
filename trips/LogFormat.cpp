/*
 * Packs data the way the logger stores it: a sample word from a step and a temperature, and a text
 * cut into 32-byte pieces.
 */
#include "trips/LogFormat.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qm {

uint16_t sample_word(int step, double celsius) {
    // -0.07 °C truncates to -1 sixteenth and is stored as 0xFFF; steps above 15 lose their high
    // bits.
    const double sixteenths = std::clamp(std::trunc(celsius * 16.0), -2048.0, 2047.0);
    const auto raw = static_cast<uint16_t>(static_cast<int>(sixteenths) & 0x0FFF);
    return static_cast<uint16_t>(((step & 0xF) << 12) | raw);
}

std::vector<TTextPiece> text_pieces(const QByteArray& text) {
    const auto length = static_cast<std::size_t>(text.size());
    // A 40-byte text gives a first piece of 24 zeros followed by its first 8 bytes, then a piece
    // with the other 32.
    const std::size_t head = length % kTextPieceSize;
    std::vector<TTextPiece> pieces(length / kTextPieceSize + 1);
    pieces[0].fill(0);
    std::memcpy(pieces[0].data() + (kTextPieceSize - head), text.constData(), head);
    for (std::size_t i = 1; i < pieces.size(); ++i)
        std::memcpy(pieces[i].data(), text.constData() + head + (i - 1) * kTextPieceSize, kTextPieceSize);
    return pieces;
}

} // namespace qm
