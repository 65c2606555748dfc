#pragma once

#include "device/Device.h"
#include "radio/RadioFrames.h"

#include <QString>
#include <chrono>

namespace qm {

class TRadioLogic;

// A radio logger heard through the master: created by the engine on its first ping and owned by it, so
// that it outlives a closed radio window.
class TDeviceRadio : public TDevice {
public:
    TDeviceRadio(TRadioLogic& engine, const TRadioName& name);

    TRadioName name() const;
    QString name_text() const;

    bool report_requested() const { return report_requested_; }
    // Stores the flag and has the engine rebuild its broadcast.
    void set_report_requested(bool requested);

    point_vector_t points;         // every sample received, in time order
    point_vector_t points_to_plot; // received but not yet drawn, newest first

    // The samples of a ping that carries them: each one more than 30 s after the last point is appended
    // and queued for drawing; an older one clears the drawing queue. `utc_offset` is the master's.
    void take_samples(const TPing& ping, std::chrono::seconds master_utc_offset);
    // A report of this logger's: the start point rule, then a trip of the points with the report's zone
    // statistics, and its status, memory and battery. False, taking nothing, for a report that repeats one
    // taken before (same start, end, settings and statistics): a trip is never added twice.
    bool take_report(const TRadioReport& report);

    static constexpr int64_t kSameSampleSeconds = 30;
    // Of a ping's samples, how many were taken since the last ping heard (the newest at `now`).
    std::size_t new_sample_count(const TPing& ping, int64_t now) const;

private:
    TRadioLogic& engine_;
    std::vector<QByteArray> reports_taken_; // start, end, settings and statistics of each report taken
    // The ring place after the newest sample taken from this logger, and when: the ring's own identity of
    // what was taken, whatever the ping rate.
    int last_write_index_ = -1;
    int64_t last_taken_at_ = 0;
    std::size_t last_stored_ = 0; // samples the logger held then
    bool report_requested_ = false;
};

} // namespace qm
