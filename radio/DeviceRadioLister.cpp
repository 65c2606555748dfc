/*
 * Rules behind the radio window's logger list: picking the chart colour for a newly heard logger,
 * advancing the Beacon box text, mapping trip nodes to trip indices, adding and removing the
 * frequency-adjust mark in the title, and counting loggers for the summary boxes. All are pure
 * functions of their arguments except TRadioCounters, which adds up across its calls to add.
 */
#include "radio/DeviceRadioLister.h"

#include "device/Device.h"
#include "text/StringTable.h"

#include <algorithm>

namespace qm {

const std::array<TRgb, kRadioColours> kRadioPalette{{
    {128, 0, 0},     {0, 128, 0},     {128, 128, 0},   {0, 0, 128},     {128, 0, 128},
    {0, 128, 128},   {128, 128, 128}, {192, 192, 192}, {255, 0, 0},     {0, 255, 0},
    {255, 255, 0},   {0, 0, 255},     {255, 0, 255},   {0, 255, 255},   {192, 192, 192},
    {128, 128, 128}, {192, 220, 192}, {166, 202, 240}, {255, 251, 240}, {160, 160, 164},
}};

int choose_colour(std::span<const int> colours_in_use) {
    // Counts how many loggers use each palette index; indices outside 0..19 are skipped.
    // min_element returns the first minimum, so ties go to the lowest index: with colours {0} in
    // use, uses[0] is 1 and the result is 1.
    std::array<int, kRadioColours> uses{};
    for (int colour : colours_in_use)
        if (colour >= 0 && colour < kRadioColours)
            ++uses[std::size_t(colour)];
    return int(std::min_element(uses.begin(), uses.end()) - uses.begin());
}

// With shown "R104 : … # 7" and name R104 the result ends in "# 8". Any other name, or a text
// without " # ", gives "# 1". A non-numeric tail makes toInt return 0, so the count also comes out
// as 1.
QString next_beacon_text(const QString& shown, const QString& name, uint8_t monitor_state) {
    static const QString kCount = QStringLiteral(" # ");
    int count = 1;
    const int mark = int(shown.lastIndexOf(kCount));
    if (shown.startsWith(name + QStringLiteral(" : ")) && mark >= 0)
        count = shown.mid(mark + kCount.size()).toInt() + 1;
    return name + QStringLiteral(" : ") + monitor_state_text(monitor_state) + kCount + QString::number(count);
}

int trip_of_node(int trips, int nodes, int node_index) {
    // Example: 5 trips and 2 nodes map node 0 to trip 3 and node 1 to trip 4. With 1 trip and 2
    // nodes, node 0 gives -2 and so -1.
    const int trip = trips - nodes + node_index;
    return node_index >= 0 && node_index < nodes && trip >= 0 && trip < trips ? trip : -1;
}

QString title_with_hop(const QString& title) {
    static const QString kMark = QStringLiteral(" | ");
    if (title.contains(kMark))
        return title + QLatin1Char('*');
    return title + kMark + ids(IDS_85);
}

QString title_without_hop(const QString& title) {
    const int mark = int(title.indexOf(QStringLiteral(" | ")));
    return mark < 0 ? title : title.left(mark);
}

void TRadioCounters::add(bool in_touch_now, uint8_t monitor_state) {
    ++total;
    if (!in_touch_now)
        return;
    ++in_touch;
    // Alarm and violation come from the low two bits of the state (2 and 3) and are counted only
    // for loggers in touch.
    if ((monitor_state & 3) == 2)
        ++with_alarm;
    if ((monitor_state & 3) == 3)
        ++with_violation;
}

} // namespace qm
