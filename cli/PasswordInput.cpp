#include "PasswordInput.h"

#include "device/Commands.h"

#include <cstdio>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace qm {
namespace {

// PAM takes no answer longer than this; a longer line is no password anybody typed.
constexpr std::size_t kLongestSecret = 511;

void wipe(std::string& secret) {
    volatile char* p = secret.data();
    for (std::size_t i = 0; i < secret.size(); ++i)
        p[i] = 0;
    secret.clear();
}

// One line, read no further than the longest password: a descriptor that never ends a line (/dev/zero, a
// huge file) is refused instead of filling the memory.
std::optional<QByteArray> read_line(FILE* stream, QString* error) {
    std::string line;
    int c = 0;
    while ((c = std::fgetc(stream)) != EOF && c != '\n') {
        if (line.size() == kLongestSecret) {
            wipe(line);
            *error = QStringLiteral("the password read is longer than %1 bytes").arg(kLongestSecret);
            return std::nullopt;
        }
        line.push_back(char(c));
    }
    if (c == EOF && line.empty())
        return std::nullopt;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    // The system reads a password up to its first NUL byte: what follows would be accepted unread.
    if (line.find('\0') != std::string::npos) {
        wipe(line);
        *error = QStringLiteral("the password read holds a NUL byte");
        return std::nullopt;
    }
    QByteArray out = QByteArray::fromStdString(line);
    wipe(line);
    return out;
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
        // A terminal would show the password as it is typed: only the question of our own hides it.
        if (::isatty(fd_) == 1) {
            *error = QStringLiteral("file descriptor %1 is a terminal, which would show the password as it "
                                    "is typed; leave out --password-fd to be asked for it without echo")
                         .arg(fd_);
            return std::nullopt;
        }
        if (stream_ == nullptr) {
            const int copy = ::dup(fd_);
            stream_ = copy >= 0 ? ::fdopen(copy, "r") : nullptr;
            if (stream_ == nullptr && copy >= 0)
                ::close(copy);
        }
        error->clear();
        std::optional<QByteArray> line = stream_ != nullptr ? read_line(stream_, error) : std::nullopt;
        if (!line && error->isEmpty())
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
    error->clear();
    std::optional<QByteArray> line = read_line(stdin, error);
    if (can_hide)
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    std::fputs("\n", stderr);
    if (!line && error->isEmpty())
        *error = QStringLiteral("no password was entered");
    return line;
}

} // namespace qm
