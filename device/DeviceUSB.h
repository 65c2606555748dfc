#pragma once

#include "device/Communication.h"
#include "device/Device.h"

#include <QByteArray>
#include <array>
#include <memory>
#include <mutex>
#include <string>

namespace qm {

// A logger attached over USB, and the commands the program sends it. Each command is one transaction on
// the logger's channel and returns true when every byte was exchanged; none reads the information record
// again by itself.
class TDeviceUSB : public TDevice {
public:
    TDeviceUSB(std::u16string usb_serial, const QByteArray& default_password);
    ~TDeviceUSB() override;

    bool connected = false;
    // Another program held the logger when the lister tried to open it.
    bool in_use = false;
    const std::u16string usb_serial;

    // The channel while connected. The radio engine's timer thread sends commands too, so the handle is
    // read and replaced under a lock; a caller keeps the copy it got for the length of its transaction.
    std::shared_ptr<TCommunication> channel() const;
    void set_channel(std::shared_ptr<TCommunication> link);

    // The largest log a logger may announce; anything larger is refused rather than allocated.
    static constexpr uint32_t kMaxLogSize = 16u * 1024 * 1024;

    bool ReadInfo();
    // ReadInfo into a record of the caller's, leaving the device object as it is: for the radio engine,
    // whose thread must not write what the windows read.
    bool ReadInfo(_dev_info_t& record) const;
    bool Login();
    bool SetPassword(const QByteArray& password);
    bool WriteSettings(const TParameters& parameters);
    bool Start(uint32_t start_time);
    bool ResetMonitor();
    // Reads the log once per device object, running the message loop while it waits so that the two
    // notifications can drive a progress window. Must run on the main thread.
    bool ReadLog(TCommunication::TNotify on_progress = {}, TCommunication::TNotify on_busy = {});
    bool WriteText(const QByteArray& cp1251);
    // The radio commands touch nothing but the channel, so any thread may send them.
    bool RadioStart() const;
    bool RadioControl(const std::array<uint8_t, 3>& control) const;
    bool RadioSend(const std::array<uint8_t, 32>& frame) const;
    bool RadioReceive(std::array<uint8_t, 32>& frame) const;

    // Stops the channel and forgets it; the device object keeps everything it read.
    void disconnect();

private:
    bool send(std::vector<uint8_t> request) const;
    bool transfer(uint8_t* buffer, int32_t tx_length, int32_t rx_length) const;

    mutable std::mutex channel_mutex_;
    std::shared_ptr<TCommunication> channel_;
};

// The request bytes of WriteText: one 33-byte block per 32-byte piece, each behind the code.
std::vector<uint8_t> write_text_request(const QByteArray& cp1251);

} // namespace qm
