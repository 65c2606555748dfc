/*
 * Lets a second start of the program reach the running one over a local socket that sits beside
 * the instance lock. The running instance calls listen() and gets show_requested each time a
 * process of the same user sends the single line kShow. The second start calls the static
 * ask_to_show, which writes that line and does not wait for any reply. Both ends check ownership
 * twice: the socket file by its owner and type before use, and the process at the other end by its
 * credentials once connected.
 */
#include "app/InstanceCall.h"

#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qm {
namespace {

// The whole protocol in one line; readLine keeps the newline, so the comparison includes it.
const QByteArray kShow = "show\n";

// A socket at `path` that the user made: anything else there was put by someone else.
bool users_own_socket(const QString& path) {
    // lstat, not stat: a symbolic link at the path counts as a link and is refused, never followed
    // to a socket elsewhere.
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 && S_ISSOCK(status.st_mode) &&
           status.st_uid == ::getuid();
}

bool peer_is_this_user(qintptr descriptor) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    // A failing getsockopt counts the same as a stranger's process.
    return ::getsockopt(int(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 &&
           credentials.uid == ::getuid();
}

} // namespace

// Example: "/tmp/Quellmark-1000.lock" becomes "/tmp/Quellmark-1000.socket"; a path without the
// suffix just gets ".socket" appended.
QString instance_call_path(const QString& lock_path) {
    QString path = lock_path;
    if (path.endsWith(QLatin1String(".lock")))
        path.chop(5);
    return path + QStringLiteral(".socket");
}

TInstanceCall::TInstanceCall(QString path, QObject* parent)
    : QObject(parent)
    , path_(std::move(path)) {}

bool TInstanceCall::listen() {
    // The instance lock is held, so a socket of the user's own there is one an ended run left behind.
    struct stat status {};
    // An empty path is fine, since listen creates the file; whatever is there is removed only when
    // it is the user's own socket.
    if (::lstat(QFile::encodeName(path_).constData(), &status) == 0) {
        if (!users_own_socket(path_)) {
            problem_ = QStringLiteral("%1 is not a socket of the user's own").arg(path_);
            return false;
        }
        // Removes the stale file, which would otherwise make listen fail because the address is in
        // use.
        QLocalServer::removeServer(path_);
    }
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(path_)) {
        problem_ = QStringLiteral("%1: %2").arg(path_, server_->errorString());
        return false;
    }
    connect(server_, &QLocalServer::newConnection, this, [this] { take_call(); });
    return true;
}

void TInstanceCall::take_call() {
    // One newConnection may stand for several waiting clients, so all of them are taken.
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        // Every socket, whether refused or heard, is deleted once it disconnects.
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!peer_is_this_user(socket->socketDescriptor())) {
            socket->abort();
            continue;
        }
        const auto read_call = [this, socket] {
            if (!socket->canReadLine())
                return;
            // A bounded read: a line other than kShow is dropped, and the connection is closed
            // after the first full line either way.
            if (socket->readLine(64) == kShow)
                emit show_requested();
            socket->disconnectFromServer();
        };
        connect(socket, &QLocalSocket::readyRead, this, read_call);
        read_call(); // the call may be here already
    }
}

bool TInstanceCall::ask_to_show(const QString& path, int timeout_ms) {
    if (!users_own_socket(path))
        return false;
    QLocalSocket socket;
    socket.connectToServer(path);
    // The listener must be the same user too, not merely the socket file.
    if (!socket.waitForConnected(timeout_ms) || !peer_is_this_user(socket.socketDescriptor()))
        return false;
    socket.write(kShow);
    return socket.waitForBytesWritten(timeout_ms);
}

} // namespace qm
