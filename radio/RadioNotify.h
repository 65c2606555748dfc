#pragma once

#include "radio/RadioFrames.h"

#include <array>
#include <cstdint>

namespace qm {

class TRadioLogic;

// What the engine's timer thread hands to the main thread: queued, run once there in posting order, then
// freed. Each runs the engine's main-thread handler of its kind.
class TRadioNotify {
public:
    virtual ~TRadioNotify() = default;
    virtual void Notify(TRadioLogic& engine) = 0;
};

class TWakeupPeriodExpiredNotify : public TRadioNotify {
public:
    explicit TWakeupPeriodExpiredNotify(uint8_t pings)
        : pings(pings) {}
    void Notify(TRadioLogic& engine) override;
    const uint8_t pings; // counted in the period that just ended
};

class TFhssStartedNotify : public TRadioNotify {
public:
    void Notify(TRadioLogic& engine) override;
};

class TFhssHopNotify : public TRadioNotify {
public:
    void Notify(TRadioLogic& engine) override;
};

class TFhssStoppedNotify : public TRadioNotify {
public:
    void Notify(TRadioLogic& engine) override;
};

class TBroadcastUpdatedNotify : public TRadioNotify {
public:
    void Notify(TRadioLogic& engine) override;
};

class TPingReceivedNotify : public TRadioNotify {
public:
    explicit TPingReceivedNotify(const TRadioFrame& ping)
        : ping(ping) {}
    void Notify(TRadioLogic& engine) override;
    const TRadioFrame ping;
};

class TRadioReportNotify : public TRadioNotify {
public:
    void Notify(TRadioLogic& engine) override;
};

class TReportReceivedNotify : public TRadioNotify {
public:
    explicit TReportReceivedNotify(const std::array<uint8_t, kRadioReportSize>& report)
        : report(report) {}
    void Notify(TRadioLogic& engine) override;
    const std::array<uint8_t, kRadioReportSize> report;
};

class TMasterCloneNotify : public TRadioNotify {
public:
    void Notify(TRadioLogic& engine) override;
};

class TCloneProgressNotify : public TRadioNotify {
public:
    explicit TCloneProgressNotify(float progress)
        : progress(progress) {}
    void Notify(TRadioLogic& engine) override;
    const float progress; // 0 < p ≤ 1
};

// A transfer has ended and the master broadcasts again.
class TBroadcastNotify : public TRadioNotify {
public:
    void Notify(TRadioLogic& engine) override;
};

} // namespace qm
