#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <optional>

class QGeoPositionInfoSource;

namespace qm {

// Where the computer is: latitude and longitude in degrees, speed in km/h, true heading in degrees,
// altitude and error radius; NaN where the source does not say.
struct TLocationFix {
    double latitude;
    double longitude;
    double speed;
    double heading;
    double altitude;
    double error_radius;
};

// The computer's location sensor: the platform's default source, or an NMEA source named in the settings
// (a file path, socket://host:port or serial:/dev/ttyX). No source means no fix, silently.
class TLocationSource : public QObject {
    Q_OBJECT
public:
    explicit TLocationSource(const QString& nmea_source, QObject* parent = nullptr);
    ~TLocationSource() override;

    bool available() const { return source_ != nullptr; }
    void start();
    void stop();
    bool running() const { return running_; }

    // The latest fix, unless it is `max_age_minutes` whole minutes old or older.
    std::optional<TLocationFix> read(int max_age_minutes) const;

signals:
    void updated();

private:
    QGeoPositionInfoSource* source_ = nullptr;
    bool running_ = false;
};

} // namespace qm
