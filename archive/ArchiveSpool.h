#pragma once

#include "archive/Archive.h"
#include "archive/ArchiveItem.h"

#include <QString>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace qm {

// Items the archive could not take, kept in a SQLite file of the user's own until it can. Several programs
// may share the file: an item is removed only after the archive kept it, and the archive keeps an item once
// however often it is offered, so nothing is lost and nothing is written twice. An item the archive refuses
// is set aside in the file with the archive's words, and waits for someone to look, never in the way of the
// items behind it.
class TArchiveSpool {
public:
    explicit TArchiveSpool(QString path);
    ~TArchiveSpool();
    TArchiveSpool(const TArchiveSpool&) = delete;
    TArchiveSpool& operator=(const TArchiveSpool&) = delete;

    const QString& path() const { return path_; }
    // Where a spool that could not be read was moved, for inspection, before a new one was started; empty
    // while none was.
    const QString& moved_aside() const { return moved_aside_; }

    bool put(const TArchiveItem& item, const QString& reason, QString* error);
    // Keeps an item the archive refused, set aside with the archive's words.
    bool set_aside(const TArchiveItem& item, const QString& refusal, QString* error);
    // How many items wait; nothing when the spool cannot be read. A spool that was never made holds none.
    std::optional<int> count(QString* error);

    using TKeep = std::function<TArchive::TKept(const TArchiveItem& item, QString* why)>;
    struct TDrained {
        int kept = 0;         // items the archive took
        int refused = 0;      // items the archive refused, set aside
        int damaged = 0;      // items that are no items of ours, set aside
        bool stopped = false; // the archive went out of reach: the rest waits
    };
    // Offers each waiting item, oldest first, to `keep`, and removes those it kept; sets aside those it
    // refused and goes on; stops at the first it could not keep because the archive is out of reach. One
    // program drains a spool at a time: `wait` says whether to wait for another that drains it now (a
    // sync that must say what it wrote) or to leave it to that one. False, with the reason, when the spool
    // cannot be read.
    bool drain(const TKeep& keep, bool wait, TDrained* drained, QString* error);

    // An item set aside: refused by the archive, or no item of ours.
    struct TAside {
        QString uid;
        QString serial;
        int64_t spooled_at = 0;
        QString error; // the archive's refusal, or that the bytes are damaged
    };
    std::optional<std::vector<TAside>> set_aside_items(QString* error);
    // Puts the items the archive refused back in line; how many.
    std::optional<int> retry_refused(QString* error);

    // The time of the newest radio sample waiting in the spool, per logger: kept soon, so kept as far as a
    // restarted radio engine is concerned.
    std::optional<std::map<QString, int64_t>> radio_waiting_until(QString* error);

private:
    bool open(bool create, QString* error);
    bool try_open(bool create, QString* error);
    void close();
    // A file that SQLite says is no database, or a damaged one; not one another program holds busy.
    bool unreadable() const;
    bool move_aside(QString* error);

    QString path_;
    QString connection_;
    QString moved_aside_;
};

} // namespace qm
