#include "archive/ArchiveSpool.h"

#include "archive/SqliteFile.h"

#include <QAtomicInteger>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace qm {
namespace {
constexpr int kPatienceMs = 15000; // the spool is shared by this user's programs only: waiting is short
} // namespace

TArchiveSpool::TArchiveSpool(QString path) : path_(std::move(path)) {}

TArchiveSpool::~TArchiveSpool() {
    if (connection_.isEmpty())
        return;
    QSqlDatabase::database(connection_, false).close();
    QSqlDatabase::removeDatabase(connection_);
}

bool TArchiveSpool::open(bool create, QString* error) {
    if (!connection_.isEmpty())
        return true;
    if (!QFileInfo::exists(path_) && !create)
        return false;
    if (!prepare_private_file(path_, error))
        return false;
    static QAtomicInteger<quint64> counter;
    const QString name = QStringLiteral("qm-spool-%1").arg(counter.fetchAndAddRelaxed(1));
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path_);
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(kPatienceMs));
        if (db.open()) {
            QSqlQuery q(db);
            QString reason;
            ok = use_wal_journal(db, kPatienceMs, &reason) &&
                 q.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS spool (id INTEGER PRIMARY KEY, "
                                       "uid TEXT NOT NULL UNIQUE, item BLOB NOT NULL, reason TEXT NOT NULL, "
                                       "spooled_at INTEGER NOT NULL, damaged INTEGER NOT NULL DEFAULT 0)"));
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

bool TArchiveSpool::put(const TArchiveItem& item, const QString& reason, QString* error) {
    if (!open(true, error))
        return false;
    QSqlQuery q(QSqlDatabase::database(connection_, false));
    q.prepare(QStringLiteral("INSERT INTO spool (uid, item, reason, spooled_at) VALUES (?, ?, ?, ?) "
                             "ON CONFLICT (uid) DO NOTHING"));
    q.addBindValue(item.envelope.uid);
    q.addBindValue(serialise(item));
    q.addBindValue(reason);
    q.addBindValue(QDateTime::currentSecsSinceEpoch());
    if (!q.exec()) {
        *error = QStringLiteral("cannot spool to %1: %2").arg(path_, q.lastError().text());
        return false;
    }
    return true;
}

std::optional<int> TArchiveSpool::count(QString* error) {
    if (!QFileInfo::exists(path_))
        return 0;
    if (!open(false, error))
        return std::nullopt;
    QSqlQuery q(QSqlDatabase::database(connection_, false));
    if (!q.exec(QStringLiteral("SELECT COUNT(*) FROM spool WHERE damaged = 0")) || !q.next()) {
        *error = QStringLiteral("cannot read the spool %1: %2").arg(path_, q.lastError().text());
        return std::nullopt;
    }
    return q.value(0).toInt();
}

int TArchiveSpool::drain(const std::function<bool(const TArchiveItem&)>& keep, int* damaged, QString* error) {
    *damaged = 0;
    if (!QFileInfo::exists(path_) || !open(false, error))
        return 0;
    const QSqlDatabase db = QSqlDatabase::database(connection_, false);
    int kept = 0;
    int64_t after = 0;
    for (;;) {
        QSqlQuery next(db);
        next.prepare(QStringLiteral("SELECT id, item FROM spool WHERE damaged = 0 AND id > ? ORDER BY id LIMIT 1"));
        next.addBindValue(qint64(after));
        if (!next.exec()) {
            *error = next.lastError().text();
            return kept;
        }
        if (!next.next())
            return kept;
        after = next.value(0).toLongLong();
        const std::optional<TArchiveItem> item = deserialise(next.value(1).toByteArray());
        QSqlQuery done(db);
        if (!item) {
            ++*damaged;
            done.prepare(QStringLiteral("UPDATE spool SET damaged = 1 WHERE id = ?"));
        } else if (keep(*item)) {
            ++kept;
            done.prepare(QStringLiteral("DELETE FROM spool WHERE id = ?"));
        } else {
            return kept;
        }
        done.addBindValue(qint64(after));
        if (!done.exec()) {
            *error = done.lastError().text();
            return kept;
        }
    }
}

} // namespace qm
