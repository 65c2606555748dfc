/*
 * Keeps archive items that could not be written in a SQLite file of the user's own, one row per
 * item uid, until a drain hands them to the archive. Each public call opens the file, where it
 * exists or is to be made, on a named Qt connection that stays open until close or destruction. A
 * file SQLite calls damaged or no database is renamed aside with its journal, and a new one is
 * made in its place. A drain reads one row at a time in id order and, after each offer, deletes
 * the row or marks it refused or damaged, which keeps it in the file but out of line. Two bytes of
 * a sibling .lock file keep a second program from draining or mending the same spool at once.
 */
#include "archive/ArchiveSpool.h"

#include "archive/SqliteFile.h"

#include <QAtomicInteger>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTimeZone>
#include <QVariant>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace qm {
namespace {

constexpr int kPatienceMs = 15000; // the spool is shared by this user's programs only: waiting is short

// Qt keeps connections by name for the whole process, so each open and each check draws a fresh
// name; the counter is atomic so that two threads never draw the same one.
QString next_name(const char* prefix) {
    static QAtomicInteger<quint64> counter;
    return QStringLiteral("%1-%2").arg(QLatin1String(prefix)).arg(counter.fetchAndAddRelaxed(1));
}

// A lock on one byte of the spool's lock file, held while it lives. Open file description locks: two
// threads of one program exclude each other as two programs do, and the lock goes with the descriptor.
class TSpoolLock {
public:
    // Each purpose locks its own byte, so a drain and a mend of one spool do not wait for each
    // other.
    enum TByte : off_t { Drain = 0, Mend = 1 };

    TSpoolLock(const QString& spool_path, TByte byte, bool wait) {
        const QString path = spool_path + QStringLiteral(".lock");
        QString ignored;
        // If the lock file cannot be made, fd_ stays -1 and held() answers true.
        if (!prepare_private_file(path, &ignored))
            return;
        // O_NOFOLLOW makes the open fail on a symbolic link at the lock path, which also leaves
        // fd_ at -1.
        fd_ = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
        if (fd_ < 0)
            return;
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = byte;
        lock.l_len = 1;
        int result;
        // A signal that interrupts the wait is no answer, so the call is made again; without
        // waiting, a byte another descriptor holds makes it fail at once with held_ false.
        do
            result = ::fcntl(fd_, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock);
        while (result != 0 && errno == EINTR);
        held_ = result == 0;
    }
    ~TSpoolLock() {
        if (fd_ >= 0)
            ::close(fd_); // releases the lock
    }
    TSpoolLock(const TSpoolLock&) = delete;
    TSpoolLock& operator=(const TSpoolLock&) = delete;

    // Where no lock file can be made, the spool is drained without one, as it was before locks.
    bool held() const { return held_ || fd_ < 0; }

private:
    int fd_ = -1;
    bool held_ = false;
};

// The samples of a radio reading end with the newest one heard: Unix time and °C, 32 bits each.
std::optional<int64_t> newest_sample(const TArchiveItem& item) {
    // Only radio readings without trips qualify, and only records made of whole 8-byte samples: a
    // 24-byte record holds three, and the time is read from the first 4 bytes of the one at offset
    // 16, in host byte order.
    if (item.record_kind != QLatin1String(kRecordRadio) || !item.trips.empty() ||
        item.log_record.size() < 8 || item.log_record.size() % 8 != 0)
        return std::nullopt;
    uint32_t time = 0;
    std::memcpy(&time, item.log_record.constData() + item.log_record.size() - 8, sizeof time);
    return int64_t(time);
}

} // namespace

TArchiveSpool::TArchiveSpool(QString path)
    : path_(std::move(path)) {}

TArchiveSpool::~TArchiveSpool() {
    close();
}

void TArchiveSpool::close() {
    if (connection_.isEmpty())
        return;
    // The handle fetched here is a temporary, gone before removeDatabase, which would otherwise
    // find the connection still in use.
    QSqlDatabase::database(connection_, false).close();
    QSqlDatabase::removeDatabase(connection_);
    connection_.clear();
}

bool TArchiveSpool::try_open(bool create, QString* error) {
    // An open connection is reused as it is, without asking again whether the file exists.
    if (!connection_.isEmpty())
        return true;
    // The readers and drain pass create false, so asking about a spool that was never made does
    // not make one.
    if (!QFileInfo::exists(path_) && !create)
        return false;
    if (!prepare_private_file(path_, error))
        return false;
    const QString name = next_name("qm-spool");
    bool ok = false;
    {
        // The block ends db before removeDatabase below, for the same reason as in close.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path_);
        // A write another program holds is waited for up to kPatienceMs before the statement fails
        // as busy.
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(kPatienceMs));
        if (db.open()) {
            QSqlQuery q(db);
            QString reason;
            ok = use_wal_journal(db, kPatienceMs, &reason) &&
                 q.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS spool (id INTEGER PRIMARY KEY, "
                                       "uid TEXT NOT NULL UNIQUE, item BLOB NOT NULL, reason TEXT NOT NULL, "
                                       "spooled_at INTEGER NOT NULL, damaged INTEGER NOT NULL DEFAULT 0, "
                                       "refused TEXT)"));
            // A spool an older program made has no place for refusals yet.
            if (ok && !db.record(QStringLiteral("spool")).contains(QStringLiteral("refused")))
                ok = q.exec(QStringLiteral("ALTER TABLE spool ADD COLUMN refused TEXT"));
            // use_wal_journal's reason is given when it has one; otherwise the failing statement's
            // own error.
            if (!ok)
                *error = QStringLiteral("the spool %1 cannot be used: %2")
                             .arg(path_, reason.isEmpty() ? q.lastError().text() : reason);
        } else {
            *error = QStringLiteral("cannot open the spool %1: %2").arg(path_, db.lastError().text());
        }
        if (!ok)
            db.close();
    }
    if (!ok) {
        QSqlDatabase::removeDatabase(name);
        return false;
    }
    connection_ = name;
    return true;
}

// A file that fails to open and proves unreadable is moved aside and a new one made, even when
// create is false; a failure for another reason, such as a busy file, leaves the file where it is
// and the error set.
bool TArchiveSpool::open(bool create, QString* error) {
    if (try_open(create, error))
        return true;
    if (!unreadable())
        return false;
    return move_aside(error) && try_open(true, error);
}

bool TArchiveSpool::unreadable() const {
    if (!QFileInfo::exists(path_))
        return false;
    const QString name = next_name("qm-spool-check");
    bool damaged = false;
    {
        // A separate read-only connection, so the check writes nothing into the file it judges.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path_);
        db.setConnectOptions(
            QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1;QSQLITE_OPEN_READONLY").arg(kPatienceMs));
        if (db.open()) {
            QSqlQuery q(db);
            if (q.exec(QStringLiteral("PRAGMA quick_check"))) {
                // A sound file answers quick_check with the single row "ok"; any other answer, or
                // none, counts as damage.
                damaged = !q.next() || q.value(0).toString() != QLatin1String("ok");
            } else {
                // SQLITE_CORRUPT and SQLITE_NOTADB, with their extended codes; a busy or locked file is
                // another program's, not damaged.
                const int primary = q.lastError().nativeErrorCode().toInt() & 0xff;
                damaged = primary == 11 || primary == 26;
            }
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return damaged;
}

bool TArchiveSpool::move_aside(QString* error) {
    // The own connection is closed first, so it is not left on the file being renamed.
    close();
    // Two programs may find it damaged at once: one moves it, the other finds the new one sound.
    const TSpoolLock mending(path_, TSpoolLock::Mend, true);
    // Checked again under the lock: the program that waited finds the file already replaced by a
    // sound one and leaves it.
    if (!unreadable())
        return true;
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    QString aside = QStringLiteral("%1.unreadable-%2").arg(path_, stamp);
    // A second move within the same second gets -2, -3 and so on after the stamp, so no earlier
    // copy is overwritten.
    for (int n = 2; QFileInfo::exists(aside); ++n)
        aside = QStringLiteral("%1.unreadable-%2-%3").arg(path_, stamp).arg(n);
    // If the rename fails the spool stays where it is and the error says so; the journal's renames
    // below are not checked.
    if (std::rename(QFile::encodeName(path_).constData(), QFile::encodeName(aside).constData()) != 0) {
        *error = QStringLiteral("the spool %1 cannot be read, nor moved aside: %2")
                     .arg(path_, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    // Its journal belongs with it.
    for (const char* suffix : {"-wal", "-shm"})
        if (QFileInfo::exists(path_ + QLatin1String(suffix)))
            std::rename(QFile::encodeName(path_ + QLatin1String(suffix)).constData(),
                        QFile::encodeName(aside + QLatin1String(suffix)).constData());
    // Kept for the life of this object, so the writer can report each new move once.
    moved_aside_ = aside;
    return true;
}

bool TArchiveSpool::put(const TArchiveItem& item, const QString& reason, QString* error) {
    // A second attempt is made only after damage was found in the file and moved aside, so the
    // item lands in the new spool.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!open(true, error))
            return false;
        QSqlQuery q(QSqlDatabase::database(connection_, false));
        // An item whose uid already waits is not written again, and the statement still succeeds,
        // so put answers true.
        q.prepare(QStringLiteral("INSERT INTO spool (uid, item, reason, spooled_at) VALUES (?, ?, ?, ?) "
                                 "ON CONFLICT (uid) DO NOTHING"));
        q.addBindValue(item.envelope.uid);
        q.addBindValue(serialise(item));
        q.addBindValue(reason);
        q.addBindValue(QDateTime::currentSecsSinceEpoch());
        if (q.exec())
            return true;
        *error = QStringLiteral("cannot spool to %1: %2").arg(path_, q.lastError().text());
        // Damage found only now, inside the file: the item goes to a new spool.
        if (attempt > 0 || !unreadable() || !move_aside(error))
            return false;
    }
    return false;
}

bool TArchiveSpool::set_aside(const TArchiveItem& item, const QString& refusal, QString* error) {
    // The uid may already be in the file as a waiting item; the update below then marks that row
    // refused all the same.
    if (!put(item, refusal, error))
        return false;
    QSqlQuery q(QSqlDatabase::database(connection_, false));
    q.prepare(QStringLiteral("UPDATE spool SET refused = ? WHERE uid = ?"));
    q.addBindValue(refusal);
    q.addBindValue(item.envelope.uid);
    if (q.exec())
        return true;
    *error = QStringLiteral("cannot set aside in %1: %2").arg(path_, q.lastError().text());
    return false;
}

std::optional<int> TArchiveSpool::count(QString* error) {
    if (!QFileInfo::exists(path_))
        return 0;
    if (!open(false, error))
        return QFileInfo::exists(path_) ? std::nullopt : std::optional<int>(0);
    QSqlQuery q(QSqlDatabase::database(connection_, false));
    if (!q.exec(QStringLiteral("SELECT COUNT(*) FROM spool WHERE damaged = 0 AND refused IS NULL")) ||
        !q.next()) {
        *error = QStringLiteral("cannot read the spool %1: %2").arg(path_, q.lastError().text());
        return std::nullopt;
    }
    return q.value(0).toInt();
}

bool TArchiveSpool::drain(const TKeep& keep, bool wait, TDrained* drained, QString* error) {
    *drained = {};
    if (!QFileInfo::exists(path_))
        return true;
    // Two programs offering the same items at once would each count what the other wrote.
    const TSpoolLock draining(path_, TSpoolLock::Drain, wait);
    // Answers true with nothing counted, so a caller that left the spool to another program sees
    // no error.
    if (!draining.held())
        return true; // another program drains it now
    // A file gone between the checks leaves nothing to drain.
    if (!open(false, error))
        return !QFileInfo::exists(path_);
    const QSqlDatabase db = QSqlDatabase::database(connection_, false);
    int64_t after = 0;
    // Each pass asks for the first row in line past the last one offered, so a row is offered at
    // most once in one drain.
    for (;;) {
        QSqlQuery next(db);
        next.prepare(
            QStringLiteral("SELECT id, item FROM spool WHERE damaged = 0 AND refused IS NULL AND id > ? "
                           "ORDER BY id LIMIT 1"));
        next.addBindValue(qint64(after));
        if (!next.exec()) {
            *error = QStringLiteral("cannot read the spool %1: %2").arg(path_, next.lastError().text());
            return false;
        }
        if (!next.next())
            return true;
        after = next.value(0).toLongLong();
        // Bytes that do not read back as an item are marked damaged rather than offered.
        const std::optional<TArchiveItem> item = deserialise(next.value(1).toByteArray());
        // The read ends here: a statement left open would make the write below an upgrade of an old snapshot,
        // which SQLite refuses at once, without waiting, once another program has written in between.
        next.finish();
        QSqlQuery done(db);
        QString why;
        if (!item) {
            ++drained->damaged;
            done.prepare(QStringLiteral("UPDATE spool SET damaged = 1 WHERE id = ?"));
        } else {
            switch (keep(*item, &why)) {
            case TArchive::TKept::Kept:
                ++drained->kept;
                done.prepare(QStringLiteral("DELETE FROM spool WHERE id = ?"));
                break;
            case TArchive::TKept::Refused:
                ++drained->refused;
                done.prepare(QStringLiteral("UPDATE spool SET refused = ? WHERE id = ?"));
                // A refusal must not be NULL, which would put the row back in line, so an empty
                // reason becomes "refused".
                done.addBindValue(why.isEmpty() ? QStringLiteral("refused") : why);
                break;
            case TArchive::TKept::Unreachable:
                // The row stays untouched for the next drain; the spool itself was read, so the
                // answer is still true.
                drained->stopped = true;
                return true;
            }
        }
        // The id binds last, after any refusal text, as the placeholders stand.
        done.addBindValue(qint64(after));
        if (!done.exec()) {
            *error = QStringLiteral("cannot write the spool %1: %2").arg(path_, done.lastError().text());
            return false;
        }
    }
}

std::optional<std::vector<TArchiveSpool::TAside>> TArchiveSpool::set_aside_items(QString* error) {
    std::vector<TAside> items;
    if (!QFileInfo::exists(path_))
        return items;
    if (!open(false, error))
        return QFileInfo::exists(path_) ? std::nullopt : std::optional(items);
    QSqlQuery q(QSqlDatabase::database(connection_, false));
    q.setForwardOnly(true);
    if (!q.exec(
            QStringLiteral("SELECT uid, item, spooled_at, damaged, refused FROM spool WHERE damaged <> 0 OR "
                           "refused IS NOT NULL ORDER BY id"))) {
        *error = QStringLiteral("cannot read the spool %1: %2").arg(path_, q.lastError().text());
        return std::nullopt;
    }
    while (q.next()) {
        TAside aside;
        aside.uid = q.value(0).toString();
        // The serial stays empty when the bytes do not read back as an item.
        if (const auto item = deserialise(q.value(1).toByteArray()))
            aside.serial = item->serial;
        aside.spooled_at = q.value(2).toLongLong();
        aside.error =
            q.value(3).toInt() != 0 ? QStringLiteral("the spooled bytes are damaged") : q.value(4).toString();
        items.push_back(std::move(aside));
    }
    return items;
}

std::optional<int> TArchiveSpool::retry_refused(QString* error) {
    if (!QFileInfo::exists(path_))
        return 0;
    if (!open(false, error))
        return QFileInfo::exists(path_) ? std::nullopt : std::optional<int>(0);
    QSqlQuery q(QSqlDatabase::database(connection_, false));
    // Damaged rows stay set aside; only refusals are cleared.
    if (!q.exec(QStringLiteral("UPDATE spool SET refused = NULL WHERE refused IS NOT NULL"))) {
        *error = QStringLiteral("cannot write the spool %1: %2").arg(path_, q.lastError().text());
        return std::nullopt;
    }
    return q.numRowsAffected();
}

std::optional<std::map<QString, int64_t>> TArchiveSpool::radio_waiting_until(QString* error) {
    std::map<QString, int64_t> until;
    if (!QFileInfo::exists(path_))
        return until;
    if (!open(false, error))
        return QFileInfo::exists(path_) ? std::nullopt : std::optional(until);
    QSqlQuery q(QSqlDatabase::database(connection_, false));
    q.setForwardOnly(true);
    // Refused items count as waiting here too; only damaged rows are left out.
    if (!q.exec(QStringLiteral("SELECT item FROM spool WHERE damaged = 0 ORDER BY id"))) {
        *error = QStringLiteral("cannot read the spool %1: %2").arg(path_, q.lastError().text());
        return std::nullopt;
    }
    while (q.next()) {
        const auto item = deserialise(q.value(0).toByteArray());
        if (!item)
            continue;
        if (const auto newest = newest_sample(*item)) {
            // A logger's first entry starts at 0; with two radio items whose newest samples are
            // 100 and 250, the answer is 250.
            int64_t& kept = until[item->serial];
            kept = std::max(kept, *newest);
        }
    }
    return until;
}

} // namespace qm
