/*
 * Turns each logger command into request bytes and runs it as one transaction on the device's
 * current channel. Every command reaches the channel through channel(), which copies the shared
 * pointer under the mutex, so a disconnect on another thread cannot pull the channel from under a
 * transaction in progress. The commands that change the logger change the device object only after
 * their transaction succeeds.
 */
#include "device/DeviceUSB.h"

#include "device/Commands.h"
#include "trips/LogFormat.h"

#include <cstring>

namespace qm {

// Each piece from text_pieces gets the write-text code in front, so two 32-byte pieces make 66
// request bytes.
std::vector<uint8_t> write_text_request(const QByteArray& cp1251) {
    std::vector<uint8_t> request;
    for (const TTextPiece& piece : text_pieces(cp1251)) {
        request.push_back(CMD_WRITE_TEXT);
        request.insert(request.end(), piece.begin(), piece.end());
    }
    return request;
}

TDeviceUSB::TDeviceUSB(std::u16string serial, const QByteArray& default_password)
    : TDevice(default_password)
    , usb_serial(std::move(serial)) {
    // Until ReadInfo succeeds, info holds this placeholder: the name "DEAD", two fixed bytes at
    // offsets 56 and 57, and zero everywhere else.
    _dev_info_t record{};
    std::memcpy(record.name, "DEAD", 4);
    auto* bytes = reinterpret_cast<uint8_t*>(&record);
    bytes[56] = 0x80;
    bytes[57] = 0x3E;
    info = record;
}

TDeviceUSB::~TDeviceUSB() {
    disconnect();
}

std::shared_ptr<TCommunication> TDeviceUSB::channel() const {
    std::lock_guard lock(channel_mutex_);
    return channel_;
}

void TDeviceUSB::set_channel(std::shared_ptr<TCommunication> link) {
    std::lock_guard lock(channel_mutex_);
    channel_ = std::move(link);
}

// The pointer is taken out under the lock and stopped outside it, so channel() callers are not
// held up while Stop runs. A device with no channel only has connected cleared, which is why the
// destructor may call this after an earlier disconnect.
void TDeviceUSB::disconnect() {
    std::shared_ptr<TCommunication> link;
    {
        std::lock_guard lock(channel_mutex_);
        link.swap(channel_);
    }
    if (link)
        link->Stop();
    connected = false;
}

bool TDeviceUSB::transfer(uint8_t* buffer, int32_t tx_length, int32_t rx_length) const {
    // Hold our own reference: a removal may stop and forget the channel while we are inside it.
    const std::shared_ptr<TCommunication> link = channel();
    // With no channel, as after disconnect, every command returns false without touching the
    // logger.
    return link && link->Transfer(buffer, tx_length, rx_length);
}

bool TDeviceUSB::send(std::vector<uint8_t> request) const {
    return transfer(request.data(), int32_t(request.size()), 0);
}

bool TDeviceUSB::ReadInfo() {
    if (!info)
        info.emplace();
    return ReadInfo(*info);
}

// The record is both request and reply: its first byte carries the command, then the reply
// overwrites it from byte 0 with kDevInfoSize bytes.
bool TDeviceUSB::ReadInfo(_dev_info_t& record) const {
    auto* buffer = reinterpret_cast<uint8_t*>(&record);
    buffer[0] = CMD_READ_INFO;
    return transfer(buffer, 1, int32_t(kDevInfoSize));
}

bool TDeviceUSB::Login() {
    if (password.size() != qsizetype(kPasswordLength))
        return false; // never cut or padded: that would be another password
    std::vector<uint8_t> request{CMD_LOGIN};
    request.insert(request.end(), password.begin(), password.end());
    request.resize(1 + kPasswordLength, 0);
    return send(std::move(request));
}

bool TDeviceUSB::SetPassword(const QByteArray& new_password) {
    if (new_password.size() != qsizetype(kPasswordLength))
        return false;
    std::vector<uint8_t> request{CMD_SET_PASSWORD};
    request.insert(request.end(), new_password.begin(), new_password.end());
    request.resize(1 + kPasswordLength, 0);
    // The stored password changes only once the logger has taken the new one, so after a failed
    // send the next Login still uses the old one.
    if (!send(std::move(request)))
        return false;
    password = new_password.left(kPasswordLength);
    return true;
}

bool TDeviceUSB::WriteSettings(const TParameters& parameters) {
    if (parameters_fault(parameters))
        return false; // a broken record never reaches the logger
    const TParametersBytes bytes = to_bytes(parameters);
    std::vector<uint8_t> request{CMD_WRITE_SETTINGS};
    request.insert(request.end(), bytes.begin(), bytes.end());
    // The settings likewise stay as they were when the send fails.
    if (!send(std::move(request)))
        return false;
    settings = parameters;
    return true;
}

bool TDeviceUSB::Start(uint32_t start_time) {
    // Lowest byte first: 0x12345678 goes out as 78 56 34 12 after the code.
    return send({CMD_START, uint8_t(start_time), uint8_t(start_time >> 8), uint8_t(start_time >> 16),
                 uint8_t(start_time >> 24)});
}

bool TDeviceUSB::ResetMonitor() {
    return send({CMD_RESET_MONITOR});
}

bool TDeviceUSB::ReadLog(TCommunication::TNotify on_progress, TCommunication::TNotify on_busy) {
    if (!info || (info->hardware & kHardwareLogPresent) == 0)
        return false;
    // An image already read answers true with no traffic, so a retried connect sequence does not
    // read the log again.
    if (log_image)
        return true;
    const uint32_t log_size = info->log_size;
    // A size below the identity block or above 16 MiB (16777216 bytes) is refused before the
    // buffer is allocated.
    if (log_size < kIdentityBlockSize || log_size > kMaxLogSize)
        return false;
    std::vector<uint8_t> image(log_size);
    image[0] = CMD_READ_LOG;
    const std::shared_ptr<TCommunication> link = channel();
    // PumpEvents keeps the message loop running during the read so the notifications can reach a
    // progress window; the image's first byte carries the command and is then overwritten by the
    // log.
    if (!link || !link->Transfer(image.data(), 1, int32_t(log_size), std::move(on_progress),
                                 std::move(on_busy), TCommunication::TWait::PumpEvents))
        return false;
    take_log_image(std::move(image));
    return true;
}

bool TDeviceUSB::WriteText(const QByteArray& cp1251) {
    return send(write_text_request(cp1251));
}

bool TDeviceUSB::RadioStart() const {
    return send({CMD_RADIO_START});
}

bool TDeviceUSB::RadioControl(const std::array<uint8_t, 3>& control) const {
    return send({CMD_RADIO_CONTROL, control[0], control[1], control[2]});
}

bool TDeviceUSB::RadioSend(const std::array<uint8_t, 32>& frame) const {
    std::vector<uint8_t> request{CMD_RADIO_SEND};
    request.insert(request.end(), frame.begin(), frame.end());
    return send(std::move(request));
}

bool TDeviceUSB::RadioReceive(std::array<uint8_t, 32>& frame) const {
    // The frame's first byte carries the code, and the 32-byte reply replaces the whole frame.
    frame[0] = CMD_RADIO_RECEIVE;
    return transfer(frame.data(), 1, int32_t(frame.size()));
}

} // namespace qm
