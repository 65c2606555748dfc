/*
 * Writes items to the archive on one thread of its own: submit and sync append to a queue under
 * mutex_, and run takes the entries one at a time and hands each to handle with the lock released.
 * An empty entry, queued at start or by sync, only drains the spool; an item is offered after the
 * spool, goes to the spool when the archive is out of reach, and is set aside there when refused.
 * After each entry state_ is updated under the mutex and a copy goes to the listener on the
 * writer's thread. flush waits until nothing is queued or being handled, and destruction lets the
 * queue run out before the thread ends.
 */
#include "archive/ArchiveWriter.h"

#include "archive/Archive.h"
#include "archive/ArchiveSpool.h"

#include <cstdio>

namespace qm {

// The connections live on the writer's thread, which opened them, and go with it.
struct TArchiveWriter::TSide {
    TArchive archive;
    TArchiveSpool spool;
};

TArchiveWriter::TArchiveWriter(TArchiveLocation location, QString spool_path, TListener listener)
    : location_(std::move(location))
    , spool_path_(std::move(spool_path))
    , listener_(std::move(listener)) {
    // Queued before the thread starts, so it is handled before any submitted item.
    queue_.push_back(std::nullopt); // the spool left by an earlier run is offered at start
    thread_ = std::thread([this] { run(); });
}

TArchiveWriter::~TArchiveWriter() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    // The thread leaves only once the queue is empty, so every item submitted before this is
    // handled.
    thread_.join();
}

void TArchiveWriter::submit(TArchiveItem item) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(item));
    }
    wake_.notify_all();
}

void TArchiveWriter::sync() {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::nullopt);
    }
    wake_.notify_all();
}

void TArchiveWriter::flush() {
    std::unique_lock lock(mutex_);
    // busy_ is waited for as well, since run takes an item off the queue before it handles it.
    idle_.wait(lock, [this] { return queue_.empty() && !busy_; });
}

TArchiveWriter::TState TArchiveWriter::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

void TArchiveWriter::run() {
    // Built on this thread, so the connections are opened and closed on it.
    TSide side{TArchive(location_), TArchiveSpool(spool_path_)};
    std::unique_lock lock(mutex_);
    for (;;) {
        // Cleared before waiting, so flush wakes once the queue is also empty.
        busy_ = false;
        idle_.notify_all();
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty())
            break; // stopping, with everything handled
        std::optional<TArchiveItem> item = std::move(queue_.front());
        queue_.pop_front();
        busy_ = true;
        // Submitters are not held up while a slow write runs.
        lock.unlock();
        handle(side, std::move(item));
        lock.lock();
    }
}

void TArchiveWriter::handle(TSide& side, std::optional<TArchiveItem> item) {
    QString problem; // why the archive cannot be written now
    int written = 0;
    int refused = 0;
    // Reopened on each entry after a problem closed it.
    if (!side.archive.is_open())
        side.archive.open(&problem);
    if (side.archive.is_open()) {
        TArchiveSpool::TDrained drained;
        QString spool_error;
        // Another program draining the spool now is left to it: this item need not wait for that.
        const bool read = side.spool.drain(
            [&](const TArchiveItem& spooled, QString* why) {
                const TArchive::TKept kept = side.archive.keep(spooled, why, true);
                if (kept == TArchive::TKept::Unreachable)
                    problem = *why;
                return kept;
            },
            false, &drained, &spool_error);
        written += drained.kept;
        refused += drained.refused;
        if (!read)
            std::fprintf(stderr, "quellmark: %s\n", spool_error.toUtf8().constData());
        if (drained.damaged > 0)
            std::fprintf(stderr, "quellmark: %d damaged items in the spool %s were set aside\n",
                         drained.damaged, side.spool.path().toUtf8().constData());
        if (drained.refused > 0)
            std::fprintf(
                stderr,
                "quellmark: the archive refused %d spooled items; they are set aside in %s ('archive "
                "status' lists them)\n",
                drained.refused, side.spool.path().toUtf8().constData());
        // Once the drain found the archive out of reach, the new item is not offered and goes to
        // the spool.
        if (item && problem.isEmpty()) {
            QString why;
            switch (side.archive.keep(*item, &why)) {
            case TArchive::TKept::Kept:
                ++written;
                item.reset();
                break;
            case TArchive::TKept::Refused: {
                QString aside_error;
                if (side.spool.set_aside(*item, why, &aside_error)) {
                    ++refused;
                    std::fprintf(
                        stderr,
                        "quellmark: the archive refused a reading of %s (%s); it is set aside in %s\n",
                        item->serial.toUtf8().constData(), why.toUtf8().constData(),
                        side.spool.path().toUtf8().constData());
                    item.reset();
                } else {
                    // The item is kept, and is spooled below with the archive's refusal as its
                    // reason.
                    problem = why; // said with the loss below
                }
                break;
            }
            case TArchive::TKept::Unreachable:
                problem = why;
                break;
            }
        }
    }
    if (!problem.isEmpty())
        side.archive.close(); // reconnect next time: a server that went away does not come back by itself
    QString lost_problem;
    if (item) {
        // A problem left empty here means the archive could not be opened and gave no words.
        if (problem.isEmpty())
            problem = QStringLiteral("the archive was not reached");
        QString spool_error;
        if (!side.spool.put(*item, problem, &spool_error)) {
            // Nowhere left to keep it: say so loudly, this reading is not archived.
            lost_problem = QStringLiteral("a reading of %1 could not be archived (%2) nor spooled (%3)")
                               .arg(item->serial, problem, spool_error);
            std::fprintf(stderr, "quellmark: %s\n", lost_problem.toUtf8().constData());
        }
    }
    QString count_error;
    // -1 when the spool cannot be counted.
    const int spooled = side.spool.count(&count_error).value_or(-1);
    TState now;
    {
        std::lock_guard lock(mutex_);
        // A move is reported once, when its path differs from the one last recorded.
        if (!side.spool.moved_aside().isEmpty() && state_.spool_moved != side.spool.moved_aside())
            std::fprintf(stderr,
                         "quellmark: the spool could not be read; it was moved to %s and a new one started\n",
                         side.spool.moved_aside().toUtf8().constData());
        state_.spooled = spooled;
        state_.written += written;
        state_.refused += refused;
        // Replaced on every entry, so a good entry clears the last problem; the counts add up.
        state_.problem = problem;
        state_.spool_moved = side.spool.moved_aside();
        if (!lost_problem.isEmpty()) {
            ++state_.lost;
            state_.lost_problem = lost_problem;
        }
        now = state_;
    }
    // Called outside the lock with a copy, so the listener may call state().
    if (listener_)
        listener_(now);
}

} // namespace qm
