/*
 * Polls a caller-given check until a tray host is there or a deadline passes, emitting appeared or
 * gave_up once; start() sets the deadline and checks at once before the timer takes over.
 */
#include "app/TrayWait.h"

namespace qm {

TTrayWait::TTrayWait(std::function<bool()> available, std::chrono::milliseconds limit, QObject* parent)
    : QObject(parent)
    , available_(std::move(available))
    , limit_(limit) {
    // The interval is capped at 500 ms: a 200 ms limit polls every 200 ms, so the wait never
    // overruns its limit by a full half-second.
    timer_.setInterval(std::min(limit_, std::chrono::milliseconds(500)));
    connect(&timer_, &QTimer::timeout, this, [this] { look(); });
}

void TTrayWait::start() {
    deadline_ = std::chrono::steady_clock::now() + limit_;
    if (available_()) {
        emit appeared();
        return;
    }
    timer_.start();
}

void TTrayWait::look() {
    if (available_()) {
        timer_.stop();
        emit appeared();
    } else if (std::chrono::steady_clock::now() >= deadline_) {
        timer_.stop();
        emit gave_up();
    }
}

} // namespace qm
