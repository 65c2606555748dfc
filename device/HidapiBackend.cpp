/*
 * Implements the HID backend with hidapi for input and output and libudev for arrival and removal
 * notices. open pairs the hidapi device with an exclusive flock on a second descriptor of the same
 * node. It also records the handle under the node's canonical path in TOpenNodes, a table shared
 * by the backend, each open handle and the monitor. A udev remove on a node becomes one removed
 * notice per handle opened on it. Init, exit, enumeration, opening and closing all go through one
 * process-wide mutex, and the monitor runs on its own thread, which an eventfd wakes for shutdown.
 */
#include "device/HidapiBackend.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <hidapi/hidapi.h>
#include <libudev.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <unistd.h>

namespace qm {
namespace {

// hidapi's library-wide state (its init flag and one global error string) has no lock of its own: two
// loggers arriving together would free the same string twice.
std::mutex& hidapi_global_mutex() {
    // A function-local static is built on first use, so no order of static initialisation can
    // leave it unconstructed.
    static std::mutex mutex;
    return mutex;
}

} // namespace

// Handles count up from 1 and are never handed out twice during the backend's life, so a handle
// once closed never names a later open. A multimap, because one node may be opened more than once.
struct THidapiBackend::TOpenNodes {
    std::mutex mutex;
    std::multimap<std::string, THidSystemHandle> handles;
    THidSystemHandle next = 1;

    THidSystemHandle add(const std::string& node) {
        std::lock_guard lock(mutex);
        const THidSystemHandle handle = next++;
        handles.emplace(node, handle);
        return handle;
    }

    void remove(THidSystemHandle handle) {
        std::lock_guard lock(mutex);
        // A linear scan, because the map is keyed by node, not by handle.
        for (auto it = handles.begin(); it != handles.end(); ++it) {
            if (it->second == handle) {
                handles.erase(it);
                return;
            }
        }
    }

    std::vector<THidSystemHandle> opened_on(const std::string& node) {
        std::lock_guard lock(mutex);
        std::vector<THidSystemHandle> result;
        auto [first, last] = handles.equal_range(node);
        for (auto it = first; it != last; ++it)
            result.push_back(it->second);
        return result;
    }
};

namespace {

// Resolves links so that a path given in another form lands on the same key as the udev device
// node; on any error the path is kept as given.
std::string canonical_node(const std::string& path) {
    std::error_code ec;
    const auto canonical = std::filesystem::weakly_canonical(path, ec);
    return ec ? path : canonical.string();
}

class THidapiHandle : public THidHandle {
public:
    THidapiHandle(hid_device* device, THidSystemHandle handle,
                  std::shared_ptr<THidapiBackend::TOpenNodes> nodes, int lock_fd)
        : device_(device)
        , handle_(handle)
        , nodes_(std::move(nodes))
        , lock_fd_(lock_fd) {}
    // hidapi is closed under the global mutex first. The handle then leaves the table so later
    // removal notices no longer name it, and the lock descriptor closes last.
    ~THidapiHandle() override {
        {
            std::lock_guard lock(hidapi_global_mutex());
            hid_close(device_);
        }
        nodes_->remove(handle_);
        ::close(lock_fd_); // releases the logger for other programs
    }

    int write(const uint8_t* data, std::size_t length) override { return hid_write(device_, data, length); }

    int read_timeout(uint8_t* data, std::size_t length, int milliseconds) override {
        return hid_read_timeout(device_, data, length, milliseconds);
    }

    bool serial_number(std::u16string& serial, std::size_t max_chars) override {
        // One extra character leaves room for the terminating zero. Characters after the first
        // zero are dropped, and each wchar_t is narrowed to char16_t.
        std::wstring buffer(max_chars + 1, L'\0');
        if (hid_get_serial_number_string(device_, buffer.data(), buffer.size()) != 0)
            return false;
        serial.clear();
        for (wchar_t c : buffer) {
            if (c == L'\0')
                break;
            serial.push_back(static_cast<char16_t>(c));
        }
        return true;
    }

    THidSystemHandle system_handle() const override { return handle_; }

private:
    hid_device* device_;
    THidSystemHandle handle_;
    std::shared_ptr<THidapiBackend::TOpenNodes> nodes_;
    int lock_fd_;
};

std::u16string to_u16(const wchar_t* text) {
    std::u16string result;
    for (; text != nullptr && *text != L'\0'; ++text)
        result.push_back(static_cast<char16_t>(*text));
    return result;
}

} // namespace

// Watches udev for hidraw nodes coming and going. Where udevd runs, its events arrive after the rules
// (and so the node's access rights) are applied; without udevd the kernel's raw events still come.
class THidapiBackend::TMonitor {
public:
    TMonitor(TListener listener, std::shared_ptr<TOpenNodes> nodes)
        : listener_(std::move(listener))
        , nodes_(std::move(nodes)) {
        udev_ = udev_new();
        if (udev_ == nullptr)
            return;
        const char* source = ::access("/run/udev/control", F_OK) == 0 ? "udev" : "kernel";
        monitor_ = udev_monitor_new_from_netlink(udev_, source);
        if (monitor_ == nullptr)
            return;
        udev_monitor_filter_add_match_subsystem_devtype(monitor_, "hidraw", nullptr);
        if (udev_monitor_enable_receiving(monitor_) < 0)
            return;
        // Without the eventfd no thread starts, so a monitor whose setup failed at any step
        // delivers nothing.
        wake_fd_ = ::eventfd(0, EFD_CLOEXEC);
        if (wake_fd_ >= 0)
            thread_ = std::thread([this] { run(); });
    }

    ~TMonitor() {
        if (thread_.joinable()) {
            const uint64_t one = 1;
            // Writing to the eventfd makes poll return in run, which then exits, so join does not
            // block.
            [[maybe_unused]] auto written = ::write(wake_fd_, &one, sizeof one);
            thread_.join();
        }
        if (wake_fd_ >= 0)
            ::close(wake_fd_);
        if (monitor_ != nullptr)
            udev_monitor_unref(monitor_);
        if (udev_ != nullptr)
            udev_unref(udev_);
    }

private:
    void run() {
        pollfd fds[2] = {{udev_monitor_get_fd(monitor_), POLLIN, 0}, {wake_fd_, POLLIN, 0}};
        for (;;) {
            // A failed poll, for example one interrupted by a signal, is retried instead of ending
            // the thread.
            if (::poll(fds, 2, -1) < 0)
                continue;
            // The wake descriptor is checked first, so shutdown wins over a pending udev event.
            if (fds[1].revents != 0)
                return;
            if (fds[0].revents == 0)
                continue;
            udev_device* device = udev_monitor_receive_device(monitor_);
            if (device == nullptr)
                continue;
            handle(device);
            udev_device_unref(device);
        }
    }

    void handle(udev_device* device) {
        const char* action = udev_device_get_action(device);
        const char* node = udev_device_get_devnode(device);
        if (action == nullptr || node == nullptr)
            return;
        const std::string action_name = action;
        if (action_name == "add" && listener_.arrived) {
            THidDeviceInfo info;
            info.path = node;
            // The vendor and product IDs come from the USB device above the hidraw node; a node
            // with no USB parent is ignored.
            udev_device* usb = udev_device_get_parent_with_subsystem_devtype(device, "usb", "usb_device");
            if (usb == nullptr)
                return;
            info.vendor_id = hex_attribute(usb, "idVendor");
            info.product_id = hex_attribute(usb, "idProduct");
            if (const char* serial = udev_device_get_sysattr_value(usb, "serial"))
                info.serial = std::u16string(serial, serial + std::char_traits<char>::length(serial));
            listener_.arrived(info);
        } else if (action_name == "remove" && listener_.removed) {
            // The devnode is looked up as udev gives it, and every handle opened on that node gets
            // its own removed notice.
            for (THidSystemHandle handle : nodes_->opened_on(node))
                listener_.removed(handle);
        }
    }

    static uint16_t hex_attribute(udev_device* device, const char* name) {
        const char* value = udev_device_get_sysattr_value(device, name);
        // A missing attribute gives 0, as does text with no hex digits, so such a device fails the
        // lister's ID check.
        return value == nullptr ? 0 : static_cast<uint16_t>(std::strtoul(value, nullptr, 16));
    }

    TListener listener_;
    std::shared_ptr<TOpenNodes> nodes_;
    udev* udev_ = nullptr;
    udev_monitor* monitor_ = nullptr;
    int wake_fd_ = -1;
    std::thread thread_;
};

THidapiBackend::THidapiBackend()
    : open_nodes_(std::make_shared<TOpenNodes>()) {
    std::lock_guard lock(hidapi_global_mutex());
    hid_init();
}

THidapiBackend::~THidapiBackend() {
    // The monitor thread is joined before hidapi is shut down.
    monitor_.reset();
    std::lock_guard lock(hidapi_global_mutex());
    hid_exit();
}

std::vector<THidDeviceInfo> THidapiBackend::enumerate(uint16_t vendor_id, uint16_t product_id) {
    std::vector<THidDeviceInfo> result;
    std::lock_guard lock(hidapi_global_mutex());
    hid_device_info* list = hid_enumerate(vendor_id, product_id);
    for (hid_device_info* d = list; d != nullptr; d = d->next)
        result.push_back({d->path, d->vendor_id, d->product_id, to_u16(d->serial_number)});
    hid_free_enumeration(list);
    return result;
}

std::unique_ptr<THidHandle> THidapiBackend::open(const std::string& path, THidOpenFailure* failure) {
    const auto fail = [failure](THidOpenFailure why) {
        if (failure != nullptr)
            *failure = why;
        return nullptr;
    };
    hid_device* device = nullptr;
    {
        std::lock_guard lock(hidapi_global_mutex());
        device = hid_open_path(path.c_str());
    }
    if (device == nullptr)
        return fail(THidOpenFailure::Unavailable);
    // The lock lives on a descriptor of our own, held as long as the handle.
    const int lock_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (lock_fd < 0 || ::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
        // errno is read before close, which could change it. Only EWOULDBLOCK from flock means
        // another holder; any other failure counts as Unavailable.
        const bool in_use = lock_fd >= 0 && errno == EWOULDBLOCK;
        if (lock_fd >= 0)
            ::close(lock_fd);
        std::lock_guard lock(hidapi_global_mutex());
        // The hidapi device is released as well, so a failed open holds nothing.
        hid_close(device);
        return fail(in_use ? THidOpenFailure::InUse : THidOpenFailure::Unavailable);
    }
    // A handle is registered only once both the device and the lock are held.
    const THidSystemHandle handle = open_nodes_->add(canonical_node(path));
    return std::make_unique<THidapiHandle>(device, handle, open_nodes_, lock_fd);
}

void THidapiBackend::set_listener(TListener listener) {
    // The old monitor is destroyed, which joins its thread, before a new one starts, so two
    // threads never deliver notices at once; a listener with neither callback leaves none running.
    monitor_.reset();
    if (listener.arrived || listener.removed)
        monitor_ = std::make_unique<TMonitor>(std::move(listener), open_nodes_);
}

} // namespace qm
