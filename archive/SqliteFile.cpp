/*
 * Makes the archive's SQLite files private and puts a database in write-ahead-log mode. Called
 * before the file is opened, prepare_private_file leaves a new file created empty with mode 0600;
 * on an existing path it only checks that it is a regular file. use_wal_journal works on an open
 * connection and retries only while SQLite answers busy.
 */
#include "archive/SqliteFile.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QVariant>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qm {

bool prepare_private_file(const QString& path, QString* error) {
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder)) {
        *error = QStringLiteral("cannot make the folder %1").arg(folder);
        return false;
    }
    const QByteArray native = QFile::encodeName(path);
    // O_EXCL makes the create fail with EEXIST whenever the path exists, so only a new file is
    // created here, and O_NOFOLLOW refuses a link as the last component.
    const int fd = ::open(native.constData(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    if (errno != EEXIST) {
        *error = QStringLiteral("cannot create %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    struct stat st {};
    // lstat, not stat, so a link left at the path is judged as a link and refused rather than by
    // its target; the mode of an existing file is not checked.
    if (::lstat(native.constData(), &st) != 0 || !S_ISREG(st.st_mode)) {
        *error = QStringLiteral("%1 is not a regular file").arg(path);
        return false;
    }
    return true;
}

bool use_wal_journal(const QSqlDatabase& db, int patience_ms, QString* error) {
    QSqlQuery query(db);
    const QDeadlineTimer deadline(patience_ms);
    for (;;) {
        if (query.exec(QStringLiteral("PRAGMA journal_mode=WAL")) && query.next() &&
            query.value(0).toString().compare(QLatin1String("wal"), Qt::CaseInsensitive) == 0)
            return true;
        const QString reason = query.lastError().isValid() ? query.lastError().text()
                                                           : QStringLiteral("the journal stays %1")
                                                                 .arg(query.value(0).toString());
        const bool locked = query.lastError().nativeErrorCode() == QLatin1String("5"); // SQLITE_BUSY
        // Anything but code 5 fails at once; with patience_ms 500 and a 10 ms sleep, busy is
        // retried about 50 times.
        if (!locked || deadline.hasExpired()) {
            *error = reason;
            return false;
        }
        QThread::msleep(10);
    }
}

} // namespace qm
