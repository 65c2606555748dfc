#pragma once

#include "device/DevInfo.h"
#include "settings/Parameters.h"
#include "trips/Experiment.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace qm {

// What the program knows of one logger: its information record, its log and what the log holds, its
// settings, the password held for it and the time zone its times are shown in.
class TDevice {
public:
    explicit TDevice(const QByteArray& default_password);
    virtual ~TDevice();
    TDevice(const TDevice&) = delete;
    TDevice& operator=(const TDevice&) = delete;

    std::optional<std::vector<uint8_t>> log_image;
    std::optional<_dev_info_t> info;
    int32_t fault_code = 0;
    uint32_t fault_time = 0;
    QByteArray password;
    QByteArray log_text;                             // Windows-1251
    std::vector<std::unique_ptr<TExperiment>> trips; // oldest first
    // The settings the windows, the logger and the radio network work with: always sound. When the log's
    // last settings record is refused, they stay the defaults and `settings_problem` says why.
    TParameters settings;
    std::optional<QString> settings_problem;
    // Offset in the log image of the log's first settings record.
    std::optional<std::size_t> first_log_settings;
    std::chrono::seconds utc_offset;

    // The log's first settings record as it stands, sound or not.
    std::optional<TParameters> first_log_settings_record() const;
    // The log's first settings record when the checker passes it; otherwise the defaults, with the checker's
    // message in `problem`. No record at all gives the defaults and no problem.
    TParameters sound_first_log_settings(QString* problem) const;

    // Keeps a log image and takes over what it holds: trips, text, last fault and settings.
    void take_log_image(std::vector<uint8_t> image);

    // The first 16 bytes of the log image, or a block built from the information record.
    TIdentityBlock identity_block() const;

    QString serial_text() const;
    QString firmware_text() const;
    QString hardware_text() const;
    // The window caption up to its first " - ", then " - ", the serial text, " : " and the hardware text.
    QString caption(const QString& window_caption) const;
    bool owner() const;
    QString mode_text() const;
    QString monitor_text() const;
    QString status_text() const;
    double battery_percent() const;
    QString battery_text() const;
    double memory_free_percent() const;
    QString memory_text() const;
    // Service life left, counted by the logger's own clock.
    double resource_percent() const;
    QString resource_text() const;
    QString start_delay_text(int64_t now) const;
    int tray_icon_index() const;

    // A logger time as shown: UTC moved by `utc_offset`.
    QDateTime local_time(int64_t unix_time) const;

protected:
    const _dev_info_t& info_or_blank() const;
};

// Texts of the codes; empty for a code outside its list.
QString monitor_state_text(unsigned code);
QString device_status_text(unsigned code);
QString fault_text(unsigned code);

} // namespace qm
