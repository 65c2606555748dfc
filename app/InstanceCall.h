#pragma once

#include <QObject>
#include <QString>

class QLocalServer;

namespace qm {

// Where the running instance listens for a second start: beside its lock, with ".socket" for ".lock".
QString instance_call_path(const QString& lock_path);

// The running instance's door for a second start of the program by the same user: the second start asks it
// to show its window and ends. Only the user's own processes are heard; the socket is the user's alone.
class TInstanceCall : public QObject {
    Q_OBJECT
public:
    // The server, a child, removes its socket file when it goes.
    explicit TInstanceCall(QString path, QObject* parent = nullptr);

    // False when it cannot listen (problem() says why); the program then runs without it.
    bool listen();
    const QString& problem() const { return problem_; }

    // Asks the instance listening at `path` to show its window; false when none took the call.
    static bool ask_to_show(const QString& path, int timeout_ms = 2000);

signals:
    void show_requested();

private:
    void take_call();

    QString path_;
    QString problem_;
    QLocalServer* server_ = nullptr;
};

} // namespace qm
