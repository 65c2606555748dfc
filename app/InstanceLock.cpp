/*
 * Finds and takes the per-user instance lock. The lock file is opened without following links,
 * checked on its open descriptor to be the user's own regular file, then flock'ed exclusively
 * without waiting. The descriptor stays open while the lock is held. release unlinks the file
 * before closing, and the destructor calls release. acquire tries again when the file it locked is
 * no longer the one at the path.
 */
#include "app/InstanceLock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qm {

QString instance_lock_path(uid_t uid, const QString& runtime_folder, const QString& temporary_folder) {
    // The runtime folder is used only when it is set and is a directory; otherwise, for example,
    // uid 1000 gives "Quellmark-1000.lock" in the temporary folder.
    if (!runtime_folder.isEmpty() && QFileInfo(runtime_folder).isDir())
        return QDir(runtime_folder).filePath(QStringLiteral("Quellmark.lock"));
    return QDir(temporary_folder).filePath(QStringLiteral("Quellmark-%1.lock").arg(uid));
}

QString instance_lock_path() {
    return instance_lock_path(::getuid(), qEnvironmentVariable("XDG_RUNTIME_DIR"), QDir::tempPath());
}

TInstanceLock::TInstanceLock(QString path)
    : path_(std::move(path)) {}

TInstanceLock::~TInstanceLock() {
    release();
}

TInstanceLock::TState TInstanceLock::acquire() {
    // A second acquire on the same object returns Held without opening anything.
    if (fd_ >= 0)
        return TState::Held;
    const QByteArray native = QFile::encodeName(path_);
    // An instance that is ending removes its file: a lock taken on the file just removed is taken again on
    // the one that stands at the path now.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // O_NOFOLLOW makes open fail with ELOOP on a link; the mode 0600 counts only when the file
        // is created here.
        const int fd = ::open(native.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            problem_ =
                errno == ELOOP
                    ? QStringLiteral("%1 is a symbolic link").arg(path_)
                    : QStringLiteral("%1: %2").arg(path_, QString::fromLocal8Bit(std::strerror(errno)));
            return TState::Refused;
        }
        struct stat held {};
        // fstat on the descriptor, not the path, so the checks apply to the very file that was
        // opened.
        if (::fstat(fd, &held) != 0 || !S_ISREG(held.st_mode) || held.st_uid != ::getuid()) {
            ::close(fd);
            problem_ = QStringLiteral("%1 is not this user's own file").arg(path_);
            return TState::Refused;
        }
        // LOCK_NB: while another process holds the lock, this returns Busy at once instead of
        // waiting.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            return TState::Busy;
        }
        struct stat now {};
        // Device and inode must match: a holder's release unlinks its file, so a lock on that
        // unlinked file guards nothing.
        if (::lstat(native.constData(), &now) == 0 && now.st_dev == held.st_dev &&
            now.st_ino == held.st_ino) {
            fd_ = fd;
            return TState::Held;
        }
        ::close(fd);
    }
    // Three replacements in a row are reported as Busy.
    return TState::Busy;
}

void TInstanceLock::release() {
    // The file is unlinked while the lock is still held, so a newcomer that locks the old file
    // sees the inode mismatch and tries again.
    if (fd_ < 0)
        return;
    ::unlink(QFile::encodeName(path_).constData());
    ::close(fd_);
    fd_ = -1;
}

} // namespace qm
