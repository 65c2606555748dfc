#pragma once

#include <QString>
#include <array>
#include <cstdint>
#include <span>

namespace qm {

// How the radio window lists the radio loggers: their colours, the Beacon box, the counters and the hop
// mark in the title. Plain rules, so that the window only shows what they say.

constexpr int kRadioColours = 20;
struct TRgb {
    uint8_t r, g, b;
};
extern const std::array<TRgb, kRadioColours> kRadioPalette;

// The colour of a logger heard for the first time: the lowest index among those fewest other loggers use.
int choose_colour(std::span<const int> colours_in_use);

// The Beacon box after a beacon from `name` in `monitor_state`: the count goes on while the box already
// shows this logger, and starts again at 1 for another.
QString next_beacon_text(const QString& shown, const QString& name, uint8_t monitor_state);

// The title while the master adjusts its frequency: " | Frequency adjust" once, then a "*" per hop.
QString title_with_hop(const QString& title);

// The trip (0 the oldest) a logger's trip node stands for. A window opened again shows nodes only for the
// reports that come while it is open, so the nodes are the newest trips: with `trips` trips and `nodes` trip
// nodes, node i is trip trips − nodes + i (the trips window's list, newest first, then selects row
// nodes − 1 − i). Nothing (-1) for a node without a trip.
int trip_of_node(int trips, int nodes, int node_index);
QString title_without_hop(const QString& title);

struct TRadioCounters {
    int total = 0;
    int in_touch = 0;
    int with_alarm = 0;
    int with_violation = 0;

    // Counts one logger of the tree.
    void add(bool in_touch_now, uint8_t monitor_state);
};

} // namespace qm
