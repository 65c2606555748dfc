/*
 * Gives a command one device to read trips from. That is either an offline device built from a
 * dump file or a raw log image, or a logger reached through a session. open must succeed before
 * device() or trip() is used, because device_ points into whichever of offline_ or session_ owns
 * the device.
 */
#include "TripSource.h"

#include "device/DeviceUSB.h"
#include "device/DumpFile.h"
#include "trips/TripTexts.h"

#include <QFile>

namespace qm {

bool TTripSource::open(TCliContext& context, QString* error) {
    // The dump is checked first, so it wins if both are set; the command line already refuses that
    // pair.
    if (!context.from_dump.isEmpty() || !context.log_image.isEmpty()) {
        offline_ = std::make_unique<TDevice>(context.config.default_password);
        std::vector<uint8_t> image;
        if (!context.from_dump.isEmpty()) {
            auto dump = read_logger_dump(context.from_dump, error);
            if (!dump)
                return false;
            offline_->info = dump->info;
            image = std::move(dump->log_image);
        } else {
            QFile file(context.log_image);
            if (!file.open(QIODevice::ReadOnly)) {
                *error = QStringLiteral("%1: %2").arg(context.log_image, file.errorString());
                return false;
            }
            // The size is checked before readAll, so an oversized file is never loaded into
            // memory.
            if (file.size() < qint64(kIdentityBlockSize) || file.size() > qint64(TDeviceUSB::kMaxLogSize)) {
                *error = QStringLiteral("%1: a log image holds 16 bytes to 16 MiB").arg(context.log_image);
                return false;
            }
            const QByteArray bytes = file.readAll();
            image.assign(bytes.begin(), bytes.end());
        }
        // An empty image leaves the device without a log.
        if (!image.empty())
            offline_->take_log_image(std::move(image));
        if (context.utc_offset)
            offline_->utc_offset = std::chrono::seconds(*context.utc_offset);
        device_ = offline_.get();
        return true;
    }
    session_ = std::make_unique<TLoggerSession>(context);
    if (!session_->open(error) || !session_->connect(error))
        return false;
    device_ = &session_->device();
    return true;
}

const TExperiment* TTripSource::trip(std::optional<int> number, QString* error) const {
    const int count = int(device_->trips.size());
    if (count == 0) {
        *error = QStringLiteral("the log holds no trip: at least one launch is required");
        return nullptr;
    }
    // With three trips, no number gives 3, while 4 or 0 gives the error.
    const int n = number.value_or(count);
    if (n < 1 || n > count) {
        *error = QStringLiteral("there is no trip %1; the trips are numbered 1 to %2").arg(n).arg(count);
        return nullptr;
    }
    return device_->trips[std::size_t(n - 1)].get();
}

bool TTripSource::trip_option(const QString& value, std::optional<int>& number, QString* error) {
    // An empty value leaves number untouched, which means the newest trip. Zero and negative
    // numbers pass here and are refused later by trip().
    if (value.isEmpty())
        return true;
    bool ok = false;
    const int n = value.toInt(&ok);
    if (!ok) {
        *error = QStringLiteral("--trip takes a trip number, not %1").arg(value);
        return false;
    }
    number = n;
    return true;
}

QString export_name(const TDevice& device, int number) {
    // A device without information is named with hardware 0.
    const uint8_t hardware = device.info ? device.info->hardware : 0;
    return export_file_name(hardware, device.serial_text(), number);
}

} // namespace qm
