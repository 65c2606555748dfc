#include "device/DeviceLister.h"

#include "device/HidReport.h"

#include <QPointer>
#include <algorithm>
#include <mutex>

namespace {
// Long enough for a transaction in hand to give up on a silent logger.
constexpr int kChannelEndTimeoutMs = 5000;
} // namespace

namespace qm {

TDeviceLister::TDeviceLister(std::shared_ptr<THidBackend> backend, QByteArray default_password, THooks hooks,
                             TChannelOptions options, QObject* parent)
    : QObject(parent)
    , backend_(std::move(backend))
    , default_password_(std::move(default_password))
    , hooks_(std::move(hooks))
    , options_(std::move(options))
    , gate_(
          this, [this](const THidDeviceInfo& device) { Offer(device); },
          [this](THidSystemHandle handle) { Removed(handle); }) {
    if (options_.main_context == nullptr)
        options_.main_context = this;
}

TDeviceLister::~TDeviceLister() {
    gate_.close();
    backend_->set_listener({});
    for (const auto& device : devices_)
        if (hooks_.destroying)
            hooks_.destroying(*device);
    devices_.clear(); // each device stops its channel
    // Channels still opening post to this object from their threads: end them while it is whole. The loop
    // keeps running, since a worker may be waiting for its busy notification to run here.
    std::vector<std::shared_ptr<TCommunication>> running;
    for (const auto& weak : channels_)
        if (auto channel = weak.lock()) {
            channel->Stop();
            running.push_back(std::move(channel));
        }
    pump_until(
        [&] {
            return std::all_of(running.begin(), running.end(), [](const auto& c) { return c->finished(); });
        },
        kChannelEndTimeoutMs);
}

void TDeviceLister::start() {
    // Notices may come from any thread; the gate hands them here in order, and never to a lister that is
    // being destroyed.
    backend_->set_listener(gate_.listener());
    for (const THidDeviceInfo& device : backend_->enumerate(kLoggerVendorId, kLoggerProductId))
        Offer(device);
}

void TDeviceLister::Offer(const THidDeviceInfo& device) {
    if (device.vendor_id != kLoggerVendorId || device.product_id != kLoggerProductId)
        return;
    QPointer<TDeviceLister> self(this);
    TChannelOptions options = options_;
    options.on_in_use = [self, device](TCommunication&) {
        if (self)
            self->InUse(device);
    };
    // The channel is not kept anywhere until it answers.
    channels_.push_back(TCommunication::Create(
        backend_, device.path,
        [self](TCommunication& channel) {
            if (self)
                self->Connected(channel.shared_from_this());
        },
        std::move(options)));
    std::erase_if(channels_, [](const auto& weak) { return weak.expired(); });
}

void TDeviceLister::InUse(const THidDeviceInfo& info) {
    auto it = std::find_if(devices_.begin(), devices_.end(),
                           [&](const auto& device) { return device->usb_serial == info.serial; });
    if (it == devices_.end()) {
        devices_.push_back(std::make_shared<TDeviceUSB>(info.serial, default_password_));
        it = devices_.end() - 1;
        if (hooks_.created)
            hooks_.created(**it);
    }
    (*it)->in_use = true;
    if (hooks_.in_use)
        hooks_.in_use(**it);
}

void TDeviceLister::Connected(const std::shared_ptr<TCommunication>& channel) {
    const std::u16string serial = channel->usb_serial();
    const auto old = std::find_if(devices_.begin(), devices_.end(),
                                  [&](const auto& device) { return device->usb_serial == serial; });
    if (old != devices_.end()) {
        if (hooks_.destroying)
            hooks_.destroying(**old);
        devices_.erase(old);
    }
    // Held here too: the connect sequence runs the message loop, and a replug of the same logger may
    // replace this device in the list meanwhile.
    auto device = std::make_shared<TDeviceUSB>(serial, default_password_);
    devices_.push_back(device);
    device->set_channel(channel);
    if (hooks_.created)
        hooks_.created(*device);

    if (connect_sequence(*device)) {
        device->connected = true;
        if (hooks_.connected)
            hooks_.connected(*device);
    } else {
        device->disconnect();
        if (hooks_.failed)
            hooks_.failed(*device);
    }
}

bool TDeviceLister::connect_sequence(TDeviceUSB& device) {
    for (;;) {
        if (device.Login() && device.ReadInfo() && device.ReadLog(hooks_.on_progress, hooks_.on_busy))
            return true;
        if (!device.channel() || !hooks_.retry || !hooks_.retry(device))
            return false;
    }
}

void TDeviceLister::Removed(THidSystemHandle handle) {
    for (const auto& device : devices_) {
        if (const auto link = device->channel();
            device->connected && link && link->device_handle() == handle) {
            device->disconnect();
            if (hooks_.removed)
                hooks_.removed(*device);
            return;
        }
    }
}

} // namespace qm
