/*
 * Both ways of closing go through `release`, which empties `m_fd` before the system call runs, so
 * no descriptor number is closed twice.
 */
#include "os/fd.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

namespace tw::os {

Fd::Fd(Fd&& other) noexcept : m_fd(other.release()) {}

Fd& Fd::operator=(Fd&& other) noexcept {
    // Without this check a self-move would close the descriptor it should keep.
    if (this != &other) {
        reset();
        m_fd = other.release();
    }
    return *this;
}

void Fd::reset() {
    if (m_fd < 0) return;
    const int kept = errno;
    ::close(release());
    errno = kept;
}

Result<void> Fd::close() {
    if (m_fd < 0) return {};
    if (::close(release()) != 0) return fail(std::strerror(errno));
    return {};
}

int Fd::release() { return std::exchange(m_fd, -1); }

}  // namespace tw::os
