#pragma once

#include "device/HidBackend.h"

#include <QObject>
#include <functional>
#include <memory>
#include <mutex>

namespace qm {

// Hands a backend's device-change notices, which come on any thread, to a receiver's thread in order,
// and only while the receiver lives: closing the gate (from the receiver's destructor) waits for a notice
// being handed over and lets none through afterwards.
class TNoticeGate {
public:
    TNoticeGate(QObject* receiver, std::function<void(const THidDeviceInfo&)> arrived,
                std::function<void(THidSystemHandle)> removed);
    ~TNoticeGate();

    // A listener for the backend that goes through this gate.
    THidBackend::TListener listener() const;
    void close();

private:
    struct TState;
    std::shared_ptr<TState> state_;
};

} // namespace qm
