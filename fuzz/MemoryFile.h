#pragma once

// A file in memory whose bytes each fuzz input replaces, for decoders that read from a path.
#include <QString>
#include <cstddef>
#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>

namespace qm::fuzz {

class TMemoryFile {
public:
    TMemoryFile()
        : fd_(memfd_create("quellmark-fuzz", MFD_CLOEXEC)) {}
    ~TMemoryFile() { ::close(fd_); }

    void write(const uint8_t* data, std::size_t size) {
        if (ftruncate(fd_, 0) != 0 || (size > 0 && pwrite(fd_, data, size, 0) != ssize_t(size)))
            __builtin_trap();
    }
    QString path() const { return QStringLiteral("/proc/self/fd/%1").arg(fd_); }

private:
    int fd_;
};

} // namespace qm::fuzz
