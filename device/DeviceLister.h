#pragma once

#include "device/DeviceUSB.h"
#include "device/HidBackend.h"
#include "device/NoticeGate.h"

#include <QObject>
#include <functional>
#include <memory>
#include <vector>

namespace qm {

// Finds loggers and keeps one device object per logger: at start and as they are plugged in, it opens a
// channel, runs the connect sequence (Login, ReadInfo, ReadLog, with a retry question on failure) and hands
// a connected device on; on removal it stops the channel and keeps the device, disconnected. The same
// logger plugged in again gets a fresh device object. Everything runs on the thread the lister lives on.
class TDeviceLister : public QObject {
    Q_OBJECT
public:
    struct THooks {
        // "Connection error. Retry?": true to run the sequence again.
        std::function<bool(TDeviceUSB&)> retry;
        // The progress of reading a log.
        TCommunication::TNotify on_progress;
        TCommunication::TNotify on_busy;
        // A device object was made, or is about to go (replaced, or with the lister).
        std::function<void(TDeviceUSB&)> created;
        std::function<void(TDeviceUSB&)> destroying;
        // The connect sequence succeeded, or was given up.
        std::function<void(TDeviceUSB&)> connected;
        std::function<void(TDeviceUSB&)> failed;
        // The logger was pulled out.
        std::function<void(TDeviceUSB&)> removed;
        // Another program holds the logger: its device object stays disconnected and marked in use.
        std::function<void(TDeviceUSB&)> in_use;
    };

    TDeviceLister(std::shared_ptr<THidBackend> backend, QByteArray default_password, THooks hooks,
                  TChannelOptions options = {}, QObject* parent = nullptr);
    ~TDeviceLister() override;

    // Enumerates the loggers attached now and starts listening for arrivals and removals.
    void start();

    // A device node: opens a channel when it is a logger (by vendor and product ID).
    void Offer(const THidDeviceInfo& device);

    const std::vector<std::shared_ptr<TDeviceUSB>>& devices() const { return devices_; }

private:
    void Connected(const std::shared_ptr<TCommunication>& channel);
    void InUse(const THidDeviceInfo& device);
    void Removed(THidSystemHandle handle);
    bool connect_sequence(TDeviceUSB& device);

    std::shared_ptr<THidBackend> backend_;
    QByteArray default_password_;
    THooks hooks_;
    TChannelOptions options_;
    std::vector<std::shared_ptr<TDeviceUSB>> devices_;
    // Every channel opened, connected or not: they post to this object and are ended before it is.
    std::vector<std::weak_ptr<TCommunication>> channels_;
    TNoticeGate gate_;
};

} // namespace qm
