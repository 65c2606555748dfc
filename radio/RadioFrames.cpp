/*
 * Packs and unpacks the 32-byte radio frames and the 128-byte reports exchanged between the master
 * and its radio loggers, by copying the packed message structs byte for byte. A broadcast carries
 * up to five report-slot names. A ping carries a 16-place ring of 12-bit samples, which
 * decode_ping turns into timed readings. Reports and clone images carry a CRC-16 over their
 * leading bytes. report_slot_of compares two consecutive broadcasts, so that a transfer opens only
 * for a slot that kept its name.
 */
#include "radio/RadioFrames.h"

#include "device/Crc16.h"
#include "trips/LogFormat.h"

#include <algorithm>
#include <cstring>

namespace qm {

std::array<uint8_t, 3> to_bytes(const _radio_ctl_t& control) {
    return {control.channel, control.slot, control.action};
}

TRadioFrame build_broadcast(uint8_t hop_countdown, bool clone_request, std::span<const TRadioName> names) {
    _broadcast_msg_t message{};
    message.hop_countdown = hop_countdown;
    message.clone_request = clone_request ? 1 : 0;
    // Names beyond kReportSlots are dropped; unused slots stay all zero, which broadcast_slot
    // reads as free.
    const std::size_t count = std::min<std::size_t>(names.size(), kReportSlots);
    for (std::size_t k = 0; k < count; ++k)
        std::memcpy(message.report_slots[k].name, names[k].data(), 4);
    TRadioFrame frame;
    std::memcpy(frame.data(), &message, sizeof message);
    return frame;
}

std::optional<int> report_slot_of(const TRadioFrame& previous, const TRadioFrame& live, const TRadioName& sender) {
    // Only the first slot that named the sender in the previous frame counts: if the live frame
    // differs there, no later slot is tried.
    for (int k = 1; k <= kReportSlots; ++k) {
        if (broadcast_slot(previous, k) != sender)
            continue;
        // Named here before: the transfer opens only while the frame on the air still names it here.
        if (broadcast_slot(live, k) == sender)
            return k;
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<TRadioName> broadcast_slot(const TRadioFrame& broadcast, int k) {
    if (k < 1 || k > kReportSlots)
        return std::nullopt;
    // Slot k starts after the two leading bytes (countdown and clone flag), at six bytes per slot:
    // slot 1 at byte 2, slot 5 at byte 26. The two reserved bytes must also be zero for the slot
    // to count as free.
    const uint8_t* slot = broadcast.data() + 2 + 6 * (k - 1);
    if (std::all_of(slot, slot + 6, [](uint8_t b) { return b == 0; }))
        return std::nullopt;
    TRadioName name;
    std::memcpy(name.data(), slot, 4);
    return name;
}

float ring_sample(const uint8_t (&samples)[24], int place) {
    // Two places share three bytes. An even place uses byte 0 and the low nibble of byte 1; an odd
    // place uses the high nibble of byte 1 and byte 2. Example: place 5 reads bytes 6..8, upper
    // half. A raw value of 0x190 becomes word 0x1900, and 6400/256 gives 25.0 °C.
    const uint8_t* group = samples + 3 * (place / 2);
    // The 12 bits go to the top of a signed 16-bit word, which is then 1/256 °C.
    const uint16_t word = place % 2 == 0 ? uint16_t((group[0] | (group[1] & 0x0F) << 8) << 4)
                                         : uint16_t(((group[1] >> 4) | group[2] << 4) << 4);
    return float(int16_t(word)) / 256.0f;
}

void put_ring_sample(uint8_t (&samples)[24], int place, double celsius) {
    // Only the low 12 bits of sample_word are kept. The shared middle byte keeps its other nibble,
    // so the neighbouring place survives the write.
    const auto value = uint16_t(sample_word(0, celsius) & 0x0FFF);
    uint8_t* group = samples + 3 * (place / 2);
    if (place % 2 == 0) {
        group[0] = uint8_t(value);
        group[1] = uint8_t((group[1] & 0xF0) | (value >> 8));
    } else {
        group[1] = uint8_t((group[1] & 0x0F) | (value & 0x0F) << 4);
        group[2] = uint8_t(value >> 4);
    }
}

TRadioName name_of(const char (&bytes)[4]) {
    return {bytes[0], bytes[1], bytes[2], bytes[3]};
}

bool valid_logger_name(const TRadioName& name) {
    return std::all_of(name.begin(), name.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'); });
}

TPing decode_ping(const TRadioFrame& frame, uint8_t period_minutes, int64_t now) {
    _ping_msg_t message;
    std::memcpy(&message, frame.data(), sizeof message);
    TPing ping;
    ping.monitor_state = message.monitor_state;
    ping.beacon = message.data_word == 0;
    ping.sender = name_of(message.sender_id);
    // Example: ring_info 0x34 means 3 empty places and write index 4, so 13 samples are read from
    // place (3+4)%16 = 7 on, wrapping round to place 3. The first of them is timed 12 steps before
    // now.
    const int empty = message.ring_info >> 4;
    const int write_index = message.ring_info & 0x0F;
    const int count = kRingPlaces - empty;
    const int64_t step = int64_t(period_minutes) * 60;
    ping.write_index = write_index;
    ping.step = step;
    ping.samples.reserve(std::size_t(count));
    for (int j = 0; j < count; ++j) {
        const int place = (empty + write_index + j) % kRingPlaces;
        ping.samples.push_back({now - int64_t(count - 1 - j) * step, ring_sample(message.samples, place)});
    }
    return ping;
}

TRadioFrame build_block_request(uint16_t offset) {
    TRadioFrame frame{};
    frame[0] = uint8_t(offset);
    frame[1] = uint8_t(offset >> 8);
    return frame;
}

bool report_crc_valid(std::span<const uint8_t, kRadioReportSize> bytes) {
    // The CRC is stored little-endian in bytes 126..127 and covers the 126 bytes before it.
    const uint16_t stored = uint16_t(bytes[126] | bytes[127] << 8);
    return crc16(bytes.data(), 126) == stored;
}

std::optional<TRadioReport> decode_report(std::span<const uint8_t, kRadioReportSize> bytes) {
    if (!report_crc_valid(bytes))
        return std::nullopt;
    _report_msg_t message;
    std::memcpy(&message, bytes.data(), sizeof message);
    TRadioReport report;
    report.end_time = message.end_time;
    report.start_time = message.start_time;
    report.settings = message.settings;
    std::copy(std::begin(message.zone_stats), std::end(message.zone_stats), report.zone_stats.begin());
    report.status = message.status;
    report.memory_used = message.memory_used;
    report.battery_level = message.battery_level;
    return report;
}

std::array<uint8_t, kRadioReportSize> build_report(const TRadioReport& report) {
    _report_msg_t message{};
    message.end_time = report.end_time;
    message.start_time = report.start_time;
    message.settings = report.settings;
    std::copy(report.zone_stats.begin(), report.zone_stats.end(), std::begin(message.zone_stats));
    message.status = report.status;
    message.memory_used = report.memory_used;
    message.battery_level = report.battery_level;
    std::array<uint8_t, kRadioReportSize> bytes;
    std::memcpy(bytes.data(), &message, sizeof message);
    // This uses the same span and byte order that report_crc_valid checks, so a built report
    // always passes decode_report.
    const uint16_t crc = crc16(bytes.data(), 126);
    bytes[126] = uint8_t(crc);
    bytes[127] = uint8_t(crc >> 8);
    return bytes;
}

// Example: 0 gives 96; 10 gives 96+0+32 = 128; 32 gives 96+32+32 = 160, with the extra block in
// front all zero; 40 also gives 160.
uint32_t clone_image_length(std::size_t text_length) {
    if (text_length == 0)
        return sizeof(_clone_msg_t);
    return uint32_t(sizeof(_clone_msg_t) + kRadioBlockSize * (text_length / kRadioBlockSize) +
                    kRadioBlockSize);
}

std::vector<uint8_t> build_clone_image(const QByteArray& password, uint32_t start_time,
                                       const TParameters& settings, const QByteArray& text) {
    _clone_msg_t head{};
    // A password longer than six bytes is cut; a shorter one leaves zeros behind it.
    std::memcpy(head.password, password.constData(), std::min<std::size_t>(std::size_t(password.size()), 6));
    head.start_time = start_time;
    head.settings = settings;
    // The CRC covers the first 66 bytes (password, start time and settings); the filler set after
    // it lies outside that span.
    head.crc = crc16(reinterpret_cast<const uint8_t*>(&head), offsetof(_clone_msg_t, crc));
    std::memset(head.filler, 0xFF, sizeof head.filler);
    std::vector<uint8_t> image(clone_image_length(std::size_t(text.size())), 0);
    std::memcpy(image.data(), &head, sizeof head);
    // The text is copied to the end of the image, so it is right-aligned and any gap between head
    // and text stays zero.
    std::copy(text.begin(), text.end(), image.end() - text.size());
    return image;
}

uint16_t clone_acknowledged_offset(const TRadioFrame& frame) {
    // The offset is read little-endian from the first two bytes, the same layout
    // build_block_request writes.
    return uint16_t(frame[0] | frame[1] << 8);
}

} // namespace qm
