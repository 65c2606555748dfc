// Any input reports at all, as a logger's answer to ReadInfo and then to ReadLog: the channel puts them
// together through a scripted backend, and the device object takes what came.
#include "device/Communication.h"
#include "device/DeviceUSB.h"
#include "device/HidReport.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

namespace {

using namespace qm;

// Hands out the fuzz input as input reports, 64 bytes each, once the program has written a request.
class TScriptedHandle : public THidHandle {
public:
    int write(const uint8_t*, std::size_t length) override {
        std::lock_guard lock(mutex_);
        answering_ = true;
        return int(length);
    }
    int read_timeout(uint8_t* data, std::size_t length, int milliseconds) override {
        std::lock_guard lock(mutex_);
        if (milliseconds == 0)
            return 0; // nothing stale waits before a request: the whole input is the answer
        if (!answering_ || pos_ >= input_.size())
            return -1; // nothing more: the transaction ends at once instead of waiting
        const std::size_t n = std::min(length, input_.size() - pos_);
        std::memset(data, 0, length);
        std::memcpy(data, input_.data() + pos_, n);
        pos_ += n;
        return int(length);
    }
    bool serial_number(std::u16string& serial, std::size_t) override {
        serial = u"QMFUZZ0000000001";
        return true;
    }
    THidSystemHandle system_handle() const override { return 1; }

    void script(const uint8_t* data, std::size_t size) {
        std::lock_guard lock(mutex_);
        input_.assign(data, data + size);
        pos_ = 0;
        answering_ = false;
    }

private:
    std::mutex mutex_;
    std::vector<uint8_t> input_;
    std::size_t pos_ = 0;
    bool answering_ = false;
};

class TScriptedBackend : public THidBackend {
public:
    explicit TScriptedBackend(TScriptedHandle* handle)
        : handle_(handle) {}
    std::vector<THidDeviceInfo> enumerate(uint16_t, uint16_t) override { return {}; }
    std::unique_ptr<THidHandle> open(const std::string&, THidOpenFailure*) override {
        return std::unique_ptr<THidHandle>(handle_);
    }
    void set_listener(TListener) override {}

private:
    TScriptedHandle* handle_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    // One channel for the whole run: its worker thread is the expensive part.
    static auto* handle = new TScriptedHandle;
    static std::shared_ptr<TCommunication> channel = [] {
        std::atomic<bool> connected{false};
        auto made = TCommunication::Create(std::make_shared<TScriptedBackend>(handle), "fuzz",
                                           [&connected](TCommunication&) { connected = true; });
        while (!connected && !made->ended()) {
        }
        return made;
    }();
    handle->script(data, size);
    // Made once (a device object asks the system for its time zone); what one input read is forgotten.
    static TDeviceUSB device(u"QMFUZZ0000000001", "582947");
    device.info.reset();
    device.log_image.reset();
    device.set_channel(channel);
    // A log of up to 1 MiB is read; the size check above that is the device object's own and is tested
    // apart, and filling 16 MiB per input would only slow the search.
    if (device.ReadInfo() && device.info->log_size <= 1024 * 1024)
        (void)device.ReadLog();
    (void)device.serial_text();
    device.set_channel(nullptr);
    return 0;
}
