#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace qm {

// An event that stays signalled until it is reset, like the channel's done and start events.
class TManualResetEvent {
public:
    void set() {
        {
            std::lock_guard lock(mutex_);
            signalled_ = true;
        }
        changed_.notify_all();
    }

    void reset() {
        std::lock_guard lock(mutex_);
        signalled_ = false;
    }

    bool is_set() const {
        std::lock_guard lock(mutex_);
        return signalled_;
    }

    void wait() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return signalled_; });
    }

    // True when the event was or became signalled within the time.
    bool wait_for(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [this] { return signalled_; });
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool signalled_ = false;
};

} // namespace qm
