#pragma once

#include <QString>
#include <sys/types.h>

namespace qm {

// Where a user's instance lock lives: in the user's runtime folder when there is one, otherwise in the
// shared temporary folder with the user's id in its name, so that one user's program never keeps another
// user's from starting.
QString instance_lock_path(uid_t uid, const QString& runtime_folder, const QString& temporary_folder);
// The same for this process's user and environment.
QString instance_lock_path();

// One running instance per user: a lock file held while the application runs; the lock goes with the
// process, however it ends. The file is opened without following links and must be the user's own regular
// file: one that is not is no lock to trust (someone else put it there), and it is refused.
class TInstanceLock {
public:
    enum class TState { Held, Busy, Refused };

    explicit TInstanceLock(QString path = instance_lock_path());
    ~TInstanceLock();
    TInstanceLock(const TInstanceLock&) = delete;
    TInstanceLock& operator=(const TInstanceLock&) = delete;

    TState acquire();
    // Lets the lock go and removes the file it held.
    void release();
    const QString& path() const { return path_; }
    // Why the lock was refused.
    const QString& problem() const { return problem_; }

private:
    QString path_;
    QString problem_;
    int fd_ = -1;
};

} // namespace qm
