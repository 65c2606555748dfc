#include "app/TemporaryCopy.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qm {
namespace {

constexpr char kCopyVariable[] = "QUELLMARK_COPY";
constexpr char kFolderVariable[] = "QUELLMARK_COPY_FOLDER";

QString system_error(const QString& what) {
    return QStringLiteral("%1: %2").arg(what, QString::fromLocal8Bit(std::strerror(errno)));
}

// A folder of the user's own that nobody else may write to, looked at without following a link.
bool is_private_folder(const QByteArray& path) {
    struct stat st {};
    return ::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
           (st.st_mode & 077) == 0;
}

// The runtime folder's "quellmark" when the runtime folder is there; otherwise a new folder in the
// temporary folder.
std::optional<std::pair<QString, bool>> private_folder(QString* error) {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir()) {
        const QString folder = QDir(runtime).filePath(QStringLiteral("quellmark"));
        const QByteArray native = QFile::encodeName(folder);
        const bool made = ::mkdir(native.constData(), 0700) == 0;
        if (is_private_folder(native))
            return std::pair{folder, made};
        // Not ours, or open to others: left alone, and a fresh folder is made instead.
    }
    QByteArray pattern =
        QFile::encodeName(QDir(QDir::tempPath()).filePath(QStringLiteral("quellmark-XXXXXX")));
    if (::mkdtemp(pattern.data()) == nullptr) {
        *error = system_error(QStringLiteral("cannot make a private folder in %1").arg(QDir::tempPath()));
        return std::nullopt;
    }
    return std::pair{QFile::decodeName(pattern), true};
}

// Copies the program's bytes into a file made new, with the program's execute rights for the user only.
bool copy_program(const QString& program, const QString& copy, QString* error) {
    QFile source(program);
    if (!source.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1: %2").arg(program, source.errorString());
        return false;
    }
    const QByteArray native = QFile::encodeName(copy);
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
    if (fd < 0) {
        *error = system_error(copy);
        return false;
    }
    QFile target;
    bool ok = target.open(fd, QIODevice::WriteOnly, QFileDevice::DontCloseHandle);
    while (ok && !source.atEnd()) {
        const QByteArray chunk = source.read(1 << 20);
        ok = !chunk.isEmpty() && target.write(chunk) == chunk.size();
    }
    ok = ok && target.flush();
    if (!ok)
        *error = QStringLiteral("%1: %2").arg(copy, target.errorString());
    target.close();
    ::close(fd);
    return ok;
}

} // namespace

bool is_private_program(const QString& path, QString* error) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
        *error = system_error(path);
        return false;
    }
    if (!S_ISREG(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 022) != 0) {
        *error = QStringLiteral("%1 is not a program file of this user's own").arg(path);
        return false;
    }
    return true;
}

std::optional<TTemporaryCopy> make_temporary_copy(const QString& program, QString* error) {
    const auto folder = private_folder(error);
    if (!folder)
        return std::nullopt;
    TTemporaryCopy copy{QDir(folder->first).filePath(QFileInfo(program).fileName()), folder->first,
                        folder->second};
    // A copy an earlier run left (it ended without its clean-up) goes first: the folder is ours alone.
    ::unlink(QFile::encodeName(copy.path).constData());
    if (!copy_program(program, copy.path, error) || !is_private_program(copy.path, error)) {
        remove_temporary_copy(copy);
        return std::nullopt;
    }
    return copy;
}

bool start_temporary_copy(const TTemporaryCopy& copy, const QStringList& arguments) {
    QProcess process;
    process.setProgram(copy.path);
    process.setArguments(QStringList{QString::fromLatin1(kRelaunchArgument)} + arguments);
    process.setWorkingDirectory(copy.folder);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kCopyVariable), copy.path);
    if (copy.folder_made)
        environment.insert(QString::fromLatin1(kFolderVariable), copy.folder);
    process.setProcessEnvironment(environment);
    if (process.startDetached())
        return true;
    remove_temporary_copy(copy);
    return false;
}

void remove_temporary_copy(const TTemporaryCopy& copy) {
    if (copy.path.isEmpty())
        return;
    ::unlink(QFile::encodeName(copy.path).constData());
    // A folder this run made is this user's alone (0700) and holds only what this run put there.
    if (copy.folder_made && is_private_folder(QFile::encodeName(copy.folder)))
        QDir(copy.folder).removeRecursively();
}

TTemporaryCopy take_copy_note() {
    TTemporaryCopy note;
    note.path = qEnvironmentVariable(kCopyVariable);
    const QString folder = qEnvironmentVariable(kFolderVariable);
    note.folder = QFileInfo(note.path).absolutePath();
    note.folder_made = !folder.isEmpty() && folder == note.folder;
    qunsetenv(kCopyVariable);
    qunsetenv(kFolderVariable);
    return note;
}

} // namespace qm
