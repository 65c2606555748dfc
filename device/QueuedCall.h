#pragma once

#include <QObject>
#include <functional>
#include <memory>

namespace qm {

// Runs the call on the context's thread, from its event loop, after the calls queued before it. Dropped
// when the context is destroyed first.
void queue_call(QObject* context, std::function<void()> call);

// A call that another thread runs, carried by Qt (its event queue, its thread pool): Qt's locks are
// invisible to ThreadSanitizer, so each copy hands itself over once made and the running thread takes it
// over before it reads it. Outside such a build it is a plain shared call.
class THandedOverCall {
public:
    explicit THandedOverCall(std::function<void()> call);
    THandedOverCall(const THandedOverCall& other);
    THandedOverCall(THandedOverCall&& other) noexcept;
    THandedOverCall& operator=(const THandedOverCall&) = delete;
    THandedOverCall& operator=(THandedOverCall&&) = delete;
    // Qt may free the last copy on the posting thread, after the call ran on the other.
    ~THandedOverCall();
    void operator()();

private:
    std::shared_ptr<std::function<void()>> call_;
};

// Runs the call on the context's thread and returns once it has run there; never from that thread.
void run_blocking(QObject* context, const std::function<void()>& call);

} // namespace qm
