#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qm {

// Identifies one opened HID device: removal notices name it, channels carry it.
using THidSystemHandle = uint64_t;

struct THidDeviceInfo {
    std::string path;
    uint16_t vendor_id = 0;
    uint16_t product_id = 0;
    std::u16string serial;
};

// One opened HID device. A handle is used by one thread only (its channel's worker).
class THidHandle {
public:
    virtual ~THidHandle() = default;

    // Writes one report (report ID first); returns the bytes written, or -1.
    virtual int write(const uint8_t* data, std::size_t length) = 0;
    // Reads one report within `milliseconds`; returns its length, 0 when none came in time, or -1.
    virtual int read_timeout(uint8_t* data, std::size_t length, int milliseconds) = 0;
    // The serial-number string, at most `max_chars` characters; false when the device gives none.
    virtual bool serial_number(std::u16string& serial, std::size_t max_chars) = 0;

    virtual THidSystemHandle system_handle() const = 0;
};

// Why a device could not be opened.
enum class THidOpenFailure {
    Unavailable, // gone, no access, or not a device
    InUse,       // another program holds the logger
};

// Everything the program needs of a HID bus: the real one (hidapi) or the simulated one.
class THidBackend {
public:
    // Device-change notices. They may be raised on any thread; receivers move them to the main thread.
    struct TListener {
        std::function<void(const THidDeviceInfo& device)> arrived;
        std::function<void(THidSystemHandle handle)> removed;
    };

    virtual ~THidBackend() = default;

    virtual std::vector<THidDeviceInfo> enumerate(uint16_t vendor_id, uint16_t product_id) = 0;
    // Opens a device by path and holds it for this program alone (an advisory lock that other programs of
    // ours respect: hidraw would hand each of them the other's replies). Nothing when it cannot be opened;
    // `failure`, when given, says why.
    virtual std::unique_ptr<THidHandle> open(const std::string& path, THidOpenFailure* failure) = 0;

    // Starts or stops delivering device-change notices (an empty listener stops them).
    virtual void set_listener(TListener listener) = 0;
};

} // namespace qm
