/*
 * Carries backend notices to the receiver's thread through one shared state, held by the gate and
 * by every listener closure it makes. Each notice is checked twice: once under the mutex before it
 * is queued, and again on the receiver's thread just before its callback runs.
 */
#include "device/NoticeGate.h"

#include "device/QueuedCall.h"

namespace qm {

struct TNoticeGate::TState {
    std::mutex mutex;
    QObject* receiver = nullptr; // cleared, under the mutex, when the gate closes
    std::function<void(const THidDeviceInfo&)> arrived;
    std::function<void(THidSystemHandle)> removed;

    // Read on the receiver's thread only, where it is cleared too.
    bool open() const { return receiver != nullptr; }
};

TNoticeGate::TNoticeGate(QObject* receiver, std::function<void(const THidDeviceInfo&)> arrived,
                         std::function<void(THidSystemHandle)> removed)
    : state_(std::make_shared<TState>()) {
    state_->receiver = receiver;
    state_->arrived = std::move(arrived);
    state_->removed = std::move(removed);
}

TNoticeGate::~TNoticeGate() {
    close();
}

// Taking the mutex makes close wait for any listener that is queuing a notice; once it returns, no
// new notice is queued.
void TNoticeGate::close() {
    std::lock_guard lock(state_->mutex);
    state_->receiver = nullptr;
}

THidBackend::TListener TNoticeGate::listener() const {
    THidBackend::TListener listener;
    // Captures the shared state, not the gate, so the closure stays valid inside the backend after
    // the gate is destroyed.
    listener.arrived = [state = state_](const THidDeviceInfo& device) {
        std::lock_guard lock(state->mutex);
        if (state->receiver != nullptr)
            queue_call(state->receiver, [state, device] {
                // A notice queued before close() still arrives here and is dropped, because close
                // cleared the receiver on this same thread.
                if (state->open())
                    state->arrived(device);
            });
    };
    listener.removed = [state = state_](THidSystemHandle handle) {
        std::lock_guard lock(state->mutex);
        if (state->receiver != nullptr)
            queue_call(state->receiver, [state, handle] {
                if (state->open())
                    state->removed(handle);
            });
    };
    return listener;
}

} // namespace qm
