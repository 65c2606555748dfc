#pragma once

#include "archive/ArchiveItem.h"

#include <QString>
#include <functional>
#include <optional>

namespace qm {

// Items the archive could not take, kept in a SQLite file of the user's own until it can. Several programs
// may share the file: an item is removed only after the archive kept it, and the archive keeps an item once
// however often it is offered, so nothing is lost and nothing is written twice.
class TArchiveSpool {
public:
    explicit TArchiveSpool(QString path);
    ~TArchiveSpool();
    TArchiveSpool(const TArchiveSpool&) = delete;
    TArchiveSpool& operator=(const TArchiveSpool&) = delete;

    const QString& path() const { return path_; }

    bool put(const TArchiveItem& item, const QString& reason, QString* error);
    // How many items wait; nothing when the spool cannot be read. A spool that was never made holds none.
    std::optional<int> count(QString* error);
    // Offers each waiting item, oldest first, to `keep`, and removes those it kept. Stops at the first it
    // could not keep (the archive is down again). Returns how many were kept; an item that is no item of
    // ours is set aside in the file (never dropped) and counted in `damaged`.
    int drain(const std::function<bool(const TArchiveItem&)>& keep, int* damaged, QString* error);

private:
    bool open(bool create, QString* error);

    QString path_;
    QString connection_;
};

} // namespace qm
