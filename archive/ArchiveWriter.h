#pragma once

#include "archive/ArchiveItem.h"
#include "archive/ArchiveLocation.h"

#include <QString>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace qm {

// Writes items to the archive on a thread of its own, beside the work: nobody waits for it. What the archive
// cannot take goes to the spool, and the spool is written first whenever the archive is reached again (at
// start, with the next item, or when asked).
class TArchiveWriter {
public:
    struct TState {
        int spooled = 0;      // items waiting in the spool
        int written = 0;      // items this writer kept in the archive
        int refused = 0;      // items the archive refused, set aside in the spool by this writer
        int lost = 0;         // items this writer could neither archive nor spool
        QString problem;      // why the archive could not be written last time; empty when it could
        QString lost_problem; // why the last item lost could not be spooled
        QString spool_moved;  // where an unreadable spool was moved before a new one was started
    };
    // Called on the writer's thread whenever the state changes.
    using TListener = std::function<void(const TState&)>;

    TArchiveWriter(TArchiveLocation location, QString spool_path, TListener listener = {});
    // Keeps or spools what was handed in, then ends.
    ~TArchiveWriter();
    TArchiveWriter(const TArchiveWriter&) = delete;
    TArchiveWriter& operator=(const TArchiveWriter&) = delete;

    void submit(TArchiveItem item);
    // Offers the spool to the archive again.
    void sync();
    // Waits until everything handed in so far is kept or spooled.
    void flush();
    TState state() const;

private:
    struct TSide;
    void run();
    void handle(TSide& side, std::optional<TArchiveItem> item);

    const TArchiveLocation location_;
    const QString spool_path_;
    const TListener listener_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<std::optional<TArchiveItem>> queue_; // nothing: a request to sync
    bool busy_ = true; // until the first attempt at start is over
    bool stopping_ = false;
    TState state_;
    std::thread thread_;
};

} // namespace qm
