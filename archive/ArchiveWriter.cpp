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
    queue_.push_back(std::nullopt); // the spool left by an earlier run is offered at start
    thread_ = std::thread([this] { run(); });
}

TArchiveWriter::~TArchiveWriter() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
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
    idle_.wait(lock, [this] { return queue_.empty() && !busy_; });
}

TArchiveWriter::TState TArchiveWriter::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

void TArchiveWriter::run() {
    TSide side{TArchive(location_), TArchiveSpool(spool_path_)};
    std::unique_lock lock(mutex_);
    for (;;) {
        busy_ = false;
        idle_.notify_all();
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty())
            break; // stopping, with everything handled
        std::optional<TArchiveItem> item = std::move(queue_.front());
        queue_.pop_front();
        busy_ = true;
        lock.unlock();
        handle(side, std::move(item));
        lock.lock();
    }
}

void TArchiveWriter::handle(TSide& side, std::optional<TArchiveItem> item) {
    QString problem;
    int written = 0;
    if (!side.archive.is_open())
        side.archive.open(&problem);
    if (side.archive.is_open()) {
        int damaged = 0;
        QString spool_error;
        written += side.spool.drain(
            [&](const TArchiveItem& spooled) { return side.archive.store(spooled, &problem, true); }, &damaged,
            &spool_error);
        if (damaged > 0)
            std::fprintf(stderr, "quellmark: %d damaged items in the spool %s were set aside\n", damaged,
                         side.spool.path().toUtf8().constData());
        if (item && problem.isEmpty() && side.archive.store(*item, &problem)) {
            ++written;
            item.reset();
        }
    }
    if (!problem.isEmpty())
        side.archive.close(); // reconnect next time: a server that went away does not come back by itself
    if (item) {
        if (problem.isEmpty())
            problem = QStringLiteral("the archive was not reached");
        QString spool_error;
        if (!side.spool.put(*item, problem, &spool_error)) {
            // Nowhere left to keep it: say so loudly, this reading is not archived.
            std::fprintf(stderr, "quellmark: a reading of %s could not be archived (%s) nor spooled (%s)\n",
                         item->serial.toUtf8().constData(), problem.toUtf8().constData(),
                         spool_error.toUtf8().constData());
        }
    }
    QString count_error;
    const int spooled = side.spool.count(&count_error).value_or(-1);
    TState now;
    {
        std::lock_guard lock(mutex_);
        state_.spooled = spooled;
        state_.written += written;
        state_.problem = problem;
        now = state_;
    }
    if (listener_)
        listener_(now);
}

} // namespace qm
