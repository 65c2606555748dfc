#include "device/DeviceLister.h"

#include "device/HidReport.h"
#include "device/QueuedCall.h"

#include <QPointer>
#include <algorithm>

namespace qm {

TDeviceLister::TDeviceLister(std::shared_ptr<THidBackend> backend, QByteArray default_password, THooks hooks,
                             TChannelOptions options, QObject* parent)
    : QObject(parent)
    , backend_(std::move(backend))
    , default_password_(std::move(default_password))
    , hooks_(std::move(hooks))
    , options_(std::move(options)) {
    if (options_.main_context == nullptr)
        options_.main_context = this;
}

TDeviceLister::~TDeviceLister() {
    backend_->set_listener({});
    for (const auto& device : devices_)
        if (hooks_.destroying)
            hooks_.destroying(*device);
    devices_.clear(); // each device stops its channel
}

void TDeviceLister::start() {
    // Notices may come from any thread; they are handled here, in order.
    QPointer<TDeviceLister> self(this);
    THidBackend::TListener listener;
    listener.arrived = [self](const THidDeviceInfo& device) {
        queue_call(self, [self, device] {
            if (self)
                self->Offer(device);
        });
    };
    listener.removed = [self](THidSystemHandle handle) {
        queue_call(self, [self, handle] {
            if (self)
                self->Removed(handle);
        });
    };
    backend_->set_listener(std::move(listener));
    for (const THidDeviceInfo& device : backend_->enumerate(kLoggerVendorId, kLoggerProductId))
        Offer(device);
}

void TDeviceLister::Offer(const THidDeviceInfo& device) {
    if (device.vendor_id != kLoggerVendorId || device.product_id != kLoggerProductId)
        return;
    QPointer<TDeviceLister> self(this);
    // The channel is not kept anywhere until it answers.
    TCommunication::Create(
        backend_, device.path,
        [self](TCommunication& channel) {
            if (self)
                self->Connected(channel.shared_from_this());
        },
        options_);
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
