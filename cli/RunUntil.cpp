/*
 * Runs the Qt event loop until a 20 ms poll finds the interrupt flag or the caller's predicate
 * set, or until a single-shot limit of `seconds` runs out; the SIGINT and SIGTERM handlers only
 * set an atomic flag that the poll acts on.
 */
#include "RunUntil.h"

#include <QCoreApplication>
#include <QTimer>
#include <atomic>
#include <csignal>

namespace qm {
namespace {

std::atomic<bool> g_interrupted{false};

extern "C" void on_interrupt(int) {
    g_interrupted = true;
}

} // namespace

void run_until(const std::function<bool()>& done, int seconds) {
    std::signal(SIGINT, on_interrupt);
    std::signal(SIGTERM, on_interrupt);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&done] {
        if (g_interrupted || (done && done()))
            QCoreApplication::quit();
    });
    poll.start(20);
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, [] { QCoreApplication::quit(); });
    if (seconds > 0)
        limit.start(seconds * 1000);
    QCoreApplication::exec();
}

bool interrupted() {
    return g_interrupted;
}

} // namespace qm
