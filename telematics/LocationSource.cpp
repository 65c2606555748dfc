/*
 * Wraps a Qt position source and turns its last known position into a fix, with NaN for anything
 * missing. An empty NMEA setting picks the platform's default source; otherwise the NMEA plugin
 * reads the named source. The constructor forwards the source's position updates as updated().
 * start() and stop() skip a missing source and repeated calls through running_. read() returns
 * nothing unless the source exists and is running and its fix is valid and recent enough.
 */
#include "telematics/LocationSource.h"

#include "device/Clock.h"

#include <QGeoPositionInfoSource>
#include <QVariantMap>
#include <cmath>
#include <limits>

namespace qm {

TLocationSource::TLocationSource(const QString& nmea_source, QObject* parent)
    : QObject(parent) {
    if (nmea_source.isEmpty()) {
        // The source is parented to this object, so Qt deletes it along with it.
        source_ = QGeoPositionInfoSource::createDefaultSource(this);
    } else {
        QVariantMap parameters;
        parameters.insert(QStringLiteral("nmea.source"), nmea_source);
        source_ = QGeoPositionInfoSource::createSource(QStringLiteral("nmea"), parameters, this);
    }
    if (source_ != nullptr)
        connect(source_, &QGeoPositionInfoSource::positionUpdated, this, &TLocationSource::updated);
}

TLocationSource::~TLocationSource() {
    stop();
}

void TLocationSource::start() {
    if (source_ != nullptr && !running_) {
        source_->startUpdates();
        running_ = true;
    }
}

void TLocationSource::stop() {
    if (source_ != nullptr && running_) {
        source_->stopUpdates();
        running_ = false;
    }
}

std::optional<TLocationFix> TLocationSource::read(int max_age_minutes) const {
    if (source_ == nullptr || !running_)
        return std::nullopt;
    const QGeoPositionInfo info = source_->lastKnownPosition();
    if (!info.isValid() || !info.coordinate().isValid())
        return std::nullopt;
    // Whole minutes by integer division: a fix 119 seconds old is 1 minute old, so it passes when
    // max_age_minutes is 2.
    const int64_t age_minutes = (unix_now() - info.timestamp().toSecsSinceEpoch()) / 60;
    if (age_minutes >= max_age_minutes)
        return std::nullopt;
    constexpr double kNone = std::numeric_limits<double>::quiet_NaN();
    // Attributes the source does not report become NaN, as TLocationFix expects.
    const auto attribute = [&info](QGeoPositionInfo::Attribute a) {
        return info.hasAttribute(a) ? double(info.attribute(a)) : kNone;
    };
    const double speed = attribute(QGeoPositionInfo::GroundSpeed);
    const QGeoCoordinate c = info.coordinate();
    return TLocationFix{c.latitude(),
                        c.longitude(),
                        std::isnan(speed) ? kNone : speed * 3600 * 0.001, // m/s to km/h
                        attribute(QGeoPositionInfo::Direction),
                        c.type() == QGeoCoordinate::Coordinate3D ? c.altitude() : kNone,
                        attribute(QGeoPositionInfo::HorizontalAccuracy)};
}

} // namespace qm
