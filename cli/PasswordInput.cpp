#include "PasswordInput.h"

#include "device/Commands.h"

#include <cstdio>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace qm {
namespace {

std::optional<QByteArray> read_line(FILE* stream) {
    std::string line;
    int c = 0;
    while ((c = std::fgetc(stream)) != EOF && c != '\n')
        line.push_back(char(c));
    if (c == EOF && line.empty())
        return std::nullopt;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return QByteArray::fromStdString(line);
}

} // namespace

TPasswordInput::TPasswordInput(int fd)
    : fd_(fd) {}

TPasswordInput::~TPasswordInput() {
    if (stream_ != nullptr)
        std::fclose(stream_);
}

std::optional<QByteArray> TPasswordInput::read(const QString& prompt, QString* error) {
    std::optional<QByteArray> password = read_any(prompt, error);
    // A logger takes six bytes; a longer password cut to six would log in with a password nobody typed.
    if (password && password->size() != qsizetype(kPasswordLength)) {
        *error = QStringLiteral("a password is six characters; the one given has %1").arg(password->size());
        return std::nullopt;
    }
    return password;
}

std::optional<QByteArray> TPasswordInput::read_any(const QString& prompt, QString* error) {
    if (fd_ >= 0) {
        if (stream_ == nullptr)
            stream_ = ::fdopen(::dup(fd_), "r");
        std::optional<QByteArray> line = stream_ != nullptr ? read_line(stream_) : std::nullopt;
        if (!line)
            *error = QStringLiteral("no password to read from file descriptor %1").arg(fd_);
        return line;
    }
    if (::isatty(STDIN_FILENO) != 1) {
        *error = QStringLiteral("no terminal to ask for the password on; give it with --password-fd N");
        return std::nullopt;
    }
    std::fprintf(stderr, "%s", prompt.toLocal8Bit().constData());
    std::fflush(stderr);
    termios saved{};
    const bool can_hide = ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (can_hide) {
        termios quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    std::optional<QByteArray> line = read_line(stdin);
    if (can_hide)
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    std::fputs("\n", stderr);
    if (!line)
        *error = QStringLiteral("no password was entered");
    return line;
}

} // namespace qm
