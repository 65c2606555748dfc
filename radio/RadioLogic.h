#pragma once

#include "radio/DeviceRadio.h"
#include "radio/RadioLogicThread.h"

#include <memory>
#include <vector>

namespace qm {

// Who hears what the engine's notifications bring, on the main thread: the radio window, or the command
// line. The engine has done its own part (the logger list, the loggers' points and trips) before it calls.
class TRadioObserver {
public:
    virtual ~TRadioObserver() = default;
    virtual void WakeupPeriodExpired(uint8_t /*pings*/) {}
    virtual void FhssStarted() {}
    virtual void FhssHop() {}
    virtual void FhssStopped() {}
    virtual void BroadcastUpdated() {}
    virtual void PingReceived(TDeviceRadio& /*sender*/, const TPing& /*ping*/) {}
    virtual void RadioReport() {}
    virtual void ReportReceived(TDeviceRadio& /*logger*/) {}
    virtual void MasterClone() {}
    virtual void CloneProgress(float /*progress*/) {}
    virtual void Broadcast() {}
};

// The radio link engine with what the main thread keeps: the radio loggers heard, in order of first
// appearance, the sender of the latest ping and the clone offer.
class TRadioLogic : public TRadioLogicThread {
public:
    explicit TRadioLogic(TDeviceUSB& master, TRadioOptions options = {});
    ~TRadioLogic() override;

    // Builds the broadcast from the clone offer and the loggers asked for a report, and hands it over.
    void UpdateBroadcast();

    const std::vector<std::unique_ptr<TDeviceRadio>>& loggers() const { return loggers_; }
    TDeviceRadio* find_logger(const TRadioName& name) const;
    TDeviceRadio* current_logger() const { return current_; }
    bool clone_offer() const { return clone_offer_; }
    void set_clone_offer(bool offer);
    // The progress of the clone transfer running or last run; 0 before any.
    float clone_progress() const { return clone_progress_; }
    // A new cloning begins from nothing.
    void reset_clone_progress() { clone_progress_ = 0.0f; }

    void set_observer(TRadioObserver* observer) { observer_ = observer; }

    // The main-thread handlers of the notifications.
    void HandleWakeupPeriodExpired(uint8_t pings);
    void HandleFhssStarted();
    void HandleFhssHop();
    void HandleFhssStopped();
    void HandleBroadcastUpdated();
    void HandlePingReceived(const TRadioFrame& frame);
    void HandleRadioReport();
    void HandleReportReceived(const std::array<uint8_t, kRadioReportSize>& bytes);
    void HandleMasterClone();
    void HandleCloneProgress(float progress);
    void HandleBroadcast();

protected:
    void Post(std::unique_ptr<TRadioNotify> notify) override;

private:
    std::unique_ptr<QObject> receiver_; // queued notifications die with it
    TRadioObserver* observer_ = nullptr;
    std::vector<std::unique_ptr<TDeviceRadio>> loggers_;
    TDeviceRadio* current_ = nullptr;
    bool clone_offer_ = false;
    float clone_progress_ = 0.0f;
    std::map<QString, int64_t> kept_until_; // by serial: what an earlier run kept
};

} // namespace qm
