#include "device/QueuedCall.h"

#include <memory>

// Qt's event queue is what orders the posting thread before the call, but its locks are invisible to
// ThreadSanitizer (Qt is not built with it), so the hand-over is told to it in so many words.
#if defined(__SANITIZE_THREAD__)
#define QM_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QM_TSAN 1
#endif
#endif

#ifdef QM_TSAN
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#define QM_HAND_OVER(address) __tsan_release(address)
#define QM_TAKE_OVER(address) __tsan_acquire(address)
#else
#define QM_HAND_OVER(address) (void)(address)
#define QM_TAKE_OVER(address) (void)(address)
#endif

namespace qm {

THandedOverCall::THandedOverCall(std::function<void()> call)
    : call_(std::make_shared<std::function<void()>>(std::move(call))) {
    QM_HAND_OVER(call_.get());
    QM_HAND_OVER(this);
}

THandedOverCall::THandedOverCall(const THandedOverCall& other)
    : call_(other.call_) {
    QM_HAND_OVER(this);
}

THandedOverCall::THandedOverCall(THandedOverCall&& other) noexcept
    : call_(std::move(other.call_)) {
    QM_HAND_OVER(this);
}

THandedOverCall::~THandedOverCall() {
    QM_TAKE_OVER(this);
    if (call_)
        QM_TAKE_OVER(call_.get());
}

void THandedOverCall::operator()() {
    QM_TAKE_OVER(this);
    QM_TAKE_OVER(call_.get());
    (*call_)();
    QM_HAND_OVER(call_.get());
    QM_HAND_OVER(this);
}

void queue_call(QObject* context, std::function<void()> call) {
    QMetaObject::invokeMethod(context, THandedOverCall(std::move(call)), Qt::QueuedConnection);
}

void run_blocking(QObject* context, const std::function<void()>& call) {
    int token = 0;
    QM_HAND_OVER(&token);
    QMetaObject::invokeMethod(context, THandedOverCall([&] {
                                  QM_TAKE_OVER(&token);
                                  call();
                                  QM_HAND_OVER(&token);
                              }),
                              Qt::BlockingQueuedConnection);
    QM_TAKE_OVER(&token);
}

} // namespace qm
