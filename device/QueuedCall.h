#pragma once

#include <QObject>
#include <functional>

namespace qm {

// Runs the call on the context's thread, from its event loop, after the calls queued before it. Dropped
// when the context is destroyed first.
void queue_call(QObject* context, std::function<void()> call);

// Runs the call on the context's thread and returns once it has run there; never from that thread.
void run_blocking(QObject* context, const std::function<void()>& call);

} // namespace qm
