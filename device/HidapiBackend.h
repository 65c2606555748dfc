#pragma once

#include "device/HidBackend.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace qm {

// The USB bus through hidapi (hidraw), with device-change notices from udev's monitor of the hidraw
// subsystem. hidapi is initialised once for the backend's lifetime, before any channel opens a device.
class THidapiBackend : public THidBackend {
public:
    THidapiBackend();
    ~THidapiBackend() override;

    std::vector<THidDeviceInfo> enumerate(uint16_t vendor_id, uint16_t product_id) override;
    std::unique_ptr<THidHandle> open(const std::string& path, THidOpenFailure* failure) override;
    void set_listener(TListener listener) override;

    // Device node → handles of the devices opened on it, so that a removal names the right channel.
    struct TOpenNodes;

private:
    class TMonitor;

    std::shared_ptr<TOpenNodes> open_nodes_;
    std::unique_ptr<TMonitor> monitor_;
};

} // namespace qm
