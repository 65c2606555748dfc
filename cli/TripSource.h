#pragma once

#include "CliContext.h"
#include "LoggerSession.h"
#include "device/Device.h"

#include <memory>

namespace qm {

// Where the trips of a command come from: a logger (real or simulated), a dump file or a raw log image.
class TTripSource {
public:
    bool open(TCliContext& context, QString* error);
    TDevice& device() { return *device_; }

    // The trip numbered `number` (1 the oldest), or the newest when not given; nothing, with the reason
    // in `error`, when there is no such trip.
    const TExperiment* trip(std::optional<int> number, QString* error) const;

    // --trip N of a command's parser; false with an error when it is no number.
    static bool trip_option(const QString& value, std::optional<int>& number, QString* error);

private:
    std::unique_ptr<TLoggerSession> session_;
    std::unique_ptr<TDevice> offline_;
    TDevice* device_ = nullptr;
};

// Exported files are named by the logger and trip, as the trips window proposes.
QString export_name(const TDevice& device, int number);

} // namespace qm
