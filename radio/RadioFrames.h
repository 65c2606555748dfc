#pragma once

#include "settings/Parameters.h"
#include "trips/Experiment.h"

#include <QByteArray>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace qm {

constexpr std::size_t kRadioBlockSize = 32;
constexpr int kReportSlots = 5;
constexpr std::size_t kRadioReportSize = 128;
constexpr int kRingPlaces = 16;

using TRadioFrame = std::array<uint8_t, kRadioBlockSize>;
using TRadioName = std::array<char, 4>;

#pragma pack(push, 1)

// The parameter of RadioControl.
struct _radio_ctl_t {
    uint8_t channel;
    uint8_t slot;
    uint8_t action;
};

enum TRadioAction : uint8_t {
    RADIO_SET_CHANNEL = 0,
    RADIO_TRANSFER = 1, // opens a transfer with the slot's logger; slot 0 closes it
    RADIO_HOP = 2,
    RADIO_BROADCAST_CHANGED = 3,
};
constexpr uint8_t kCloneSlot = 6;

struct _report_slot_t {
    char name[4];
    uint8_t reserved[2];
};

// What the master transmits on every tick while no transfer is open.
struct _broadcast_msg_t {
    uint8_t hop_countdown;
    uint8_t clone_request;
    _report_slot_t report_slots[kReportSlots];
};

// What a radio logger sends when it hears the broadcast.
struct _ping_msg_t {
    uint8_t monitor_state;
    uint8_t ring_info; // high nibble: empty places; low nibble: write index
    uint8_t samples[24];
    uint16_t data_word; // 0: a beacon, the sender has no run to report
    char sender_id[4];
};

struct _block_req_t {
    uint16_t offset;
    uint8_t reserved[30];
};

// One trip's report, sent by a radio logger in four blocks.
struct _report_msg_t {
    uint32_t end_time;
    uint32_t start_time;
    TParameters settings;
    zone_stat_t zone_stats[kZoneSlots];
    uint8_t status;
    uint8_t reserved;
    uint16_t memory_used;
    uint16_t battery_level;
    uint16_t crc;
};

// The fixed head of a clone image; the info text follows from byte 96, right-aligned.
struct _clone_msg_t {
    char password[6];
    uint32_t start_time;
    TParameters settings;
    uint16_t crc;
    uint8_t filler[28];
};

#pragma pack(pop)

static_assert(sizeof(_radio_ctl_t) == 3);
static_assert(sizeof(_broadcast_msg_t) == kRadioBlockSize);
static_assert(sizeof(_ping_msg_t) == kRadioBlockSize);
static_assert(offsetof(_ping_msg_t, data_word) == 26);
static_assert(sizeof(_block_req_t) == kRadioBlockSize);
static_assert(sizeof(_report_msg_t) == kRadioReportSize);
static_assert(offsetof(_report_msg_t, zone_stats) == 64);
static_assert(offsetof(_report_msg_t, crc) == 126);
static_assert(sizeof(_clone_msg_t) == 96);
static_assert(offsetof(_clone_msg_t, crc) == 66);

std::array<uint8_t, 3> to_bytes(const _radio_ctl_t& control);

// A broadcast: the countdown, the clone offer and up to five names for the report slots (more are left
// out).
TRadioFrame build_broadcast(uint8_t hop_countdown, bool clone_request, std::span<const TRadioName> names);
// The name in report slot k (1..5) of a broadcast, or nothing when the slot is free.
std::optional<TRadioName> broadcast_slot(const TRadioFrame& broadcast, int k);
// The report slot whose transfer a ping of `sender` may open: one that names it in the frame before and in
// the frame on the air alike. The master's firmware opens the transfer of whoever stands in the slot of the
// frame on the air, so a slot that moved between the two would bring another logger's report.
std::optional<int> report_slot_of(const TRadioFrame& previous, const TRadioFrame& live, const TRadioName& sender);

struct TRadioSample {
    int64_t time; // Unix seconds, UTC
    float celsius;
};

struct TPing {
    uint8_t monitor_state = 0;
    std::vector<TRadioSample> samples; // oldest first
    bool beacon = false;
    TRadioName sender{};
    int write_index = 0;  // the ring place the logger's next sample goes to: one on per sample taken
    int64_t step = 0;     // seconds between two samples (the master's period)
};

// The temperature at ring place 0..15 of a ping's packed samples.
float ring_sample(const uint8_t (&samples)[24], int place);
// Packs a temperature into ring place 0..15, truncated to 1/16 °C and held to the 12-bit range, as a
// radio logger does.
void put_ring_sample(uint8_t (&samples)[24], int place, double celsius);
// A ping's samples in time order: the newest at `now`, each older one `period_minutes` earlier.
TPing decode_ping(const TRadioFrame& frame, uint8_t period_minutes, int64_t now);
// Four digits or capital letters, as loggers are named.
bool valid_logger_name(const TRadioName& name);
TRadioName name_of(const char (&bytes)[4]);

TRadioFrame build_block_request(uint16_t offset);

// A report's parts once its CRC is checked.
struct TRadioReport {
    uint32_t end_time = 0;
    uint32_t start_time = 0;
    TParameters settings{};
    std::array<zone_stat_t, kZoneSlots> zone_stats{};
    uint8_t status = 0;
    uint16_t memory_used = 0;
    uint16_t battery_level = 0;
};

bool report_crc_valid(std::span<const uint8_t, kRadioReportSize> bytes);
// Nothing when the CRC does not match: such a report is dropped as a whole.
std::optional<TRadioReport> decode_report(std::span<const uint8_t, kRadioReportSize> bytes);
// The 128 bytes of a report, its CRC computed; the simulated loggers send these.
std::array<uint8_t, kRadioReportSize> build_report(const TRadioReport& report);

// L for an info text of `text_length` bytes: 96 without text, else room for it in whole blocks behind
// the head, with a whole block of zeros in front of a text whose length is a multiple of 32.
uint32_t clone_image_length(std::size_t text_length);
std::vector<uint8_t> build_clone_image(const QByteArray& password, uint32_t start_time,
                                       const TParameters& settings, const QByteArray& text);
// The offset of the last block a logger acknowledged during cloning.
uint16_t clone_acknowledged_offset(const TRadioFrame& frame);

} // namespace qm
