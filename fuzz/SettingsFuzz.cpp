// Any 56 bytes as a settings record, from a file or a log: the checker decides, and nothing that takes a
// record it passes (or a trip logged with one it refuses) may read outside the eight zone slots.
#include "MemoryFile.h"
#include "settings/Parameters.h"
#include "settings/SettingsFile.h"
#include "trips/Experiment.h"
#include "trips/TripTexts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    using namespace qm;
    static fuzz::TMemoryFile file;
    file.write(data, size);
    const TSettingsFileRead read = read_settings_file(file.path());
    if (read.loaded() && parameters_fault(read.parameters))
        __builtin_trap(); // a file that breaks a range is never loaded
    const std::optional<TParameters> record = parameters_from_bytes(std::span(data, size));
    if (!record)
        return 0;
    (void)parameters_fault(*record);
    // A trip logged with the record, sound or not: its statistics and texts.
    point_vector_t points;
    for (std::size_t i = 0; i < 12; ++i)
        points.push_back({uint32_t(1'700'000'000 + 60 * i), float(int8_t(data[i % size])) / 2.0f});
    const TExperiment trip(*record, points, QByteArray());
    (void)is_violated(trip);
    for (int slot = 0; slot < slots_in_use(trip); ++slot) {
        (void)zone_band_text(trip, slot);
        (void)zone_number(trip, slot);
    }
    (void)trip_normal_zone_text(trip);
    (void)trip_dt_text(trip);
    return 0;
}
