/*
 * Checks, before any window is made, that the display Qt would use actually takes a connection: X
 * through xcb, and Wayland through a Unix socket connect. display_answers decides which to try
 * from QT_QPA_PLATFORM, tries X before Wayland, and gathers a reason for each one that fails.
 */
#include "app/DisplayCheck.h"

#include <QDir>
#include <QFile>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

namespace qm {
namespace {

bool x_server_answers(const QByteArray& display) {
    int screen = 0;
    // xcb_connect returns a connection object even when it fails, so the error is read from that
    // object and the object is always disconnected.
    xcb_connection_t* connection = xcb_connect(display.constData(), &screen);
    const bool answers = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    return answers;
}

// A name is a socket in the runtime folder, or a path of its own.
bool wayland_answers(const QString& display) {
    // An absolute name is used as it is; any other name is joined to XDG_RUNTIME_DIR.
    const QString path = display.startsWith(QLatin1Char('/'))
                             ? display
                             : QDir(qEnvironmentVariable("XDG_RUNTIME_DIR")).filePath(display);
    const QByteArray native = QFile::encodeName(path);
    sockaddr_un address{};
    // A path that fills sun_path would leave no terminating zero in the zeroed address, so it
    // counts as not answering.
    if (native.size() >= qsizetype(sizeof(address.sun_path)))
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, native.constData(), std::size_t(native.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool answers = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return answers;
}

} // namespace

// An empty platform tries both displays; one starting with xcb tries only DISPLAY, and one
// starting with wayland tries only WAYLAND_DISPLAY. problem is written only when false is
// returned. With no platform and neither variable set, it reads "neither DISPLAY nor
// WAYLAND_DISPLAY is set".
bool display_answers(QString* problem) {
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    const bool x_only = platform.startsWith("xcb");
    const bool wayland_only = platform.startsWith("wayland");
    if (!platform.isEmpty() && !x_only && !wayland_only)
        return true; // offscreen, vnc, ...: Qt needs no display for those
    const QByteArray x_display = qgetenv("DISPLAY");
    const QString wayland_display = qEnvironmentVariable("WAYLAND_DISPLAY");
    QStringList tried;
    if (!wayland_only && !x_display.isEmpty()) {
        if (x_server_answers(x_display))
            return true;
        tried << QStringLiteral("DISPLAY %1 does not answer").arg(QString::fromLocal8Bit(x_display));
    }
    if (!x_only && !wayland_display.isEmpty()) {
        if (wayland_answers(wayland_display))
            return true;
        tried << QStringLiteral("WAYLAND_DISPLAY %1 does not answer").arg(wayland_display);
    }
    *problem = tried.isEmpty()
                   ? (x_only         ? QStringLiteral("DISPLAY is not set")
                      : wayland_only ? QStringLiteral("WAYLAND_DISPLAY is not set")
                                     : QStringLiteral("neither DISPLAY nor WAYLAND_DISPLAY is set"))
                   : tried.join(QStringLiteral("; "));
    return false;
}

} // namespace qm
