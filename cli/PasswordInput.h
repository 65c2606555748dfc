#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace qm {

// Reads passwords from the file descriptor of --password-fd, one per line, or else from the terminal with
// echo off. Never from the command line, where other users could see them.
class TPasswordInput {
public:
    explicit TPasswordInput(int fd);
    ~TPasswordInput();

    // Nothing, with the reason in `error`, when no password can be read.
    // A password is six characters: anything else is refused here.
    std::optional<QByteArray> read(const QString& prompt, QString* error);
    // A person's own account password, of any length (a signature's), read the same way.
    std::optional<QByteArray> read_secret(const QString& prompt, QString* error) {
        return read_any(prompt, error);
    }

private:
    std::optional<QByteArray> read_any(const QString& prompt, QString* error);

    int fd_;
    FILE* stream_ = nullptr;
};

} // namespace qm
