/*
 * Wraps a non-blocking eventfd, whose counter gathers wakes until one read takes them all.
 */
#include "os/wakeup.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

namespace tw::os {

Result<Wakeup> Wakeup::open() {
    Fd fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!fd) return fail(std::string("cannot make a wake-up descriptor: ") + std::strerror(errno));
    return Wakeup(std::move(fd));
}

void Wakeup::wake() const {
    // Added to the counter: three wakes leave 3, which one `take` resets to 0. A write refused
    // because the counter is full loses nothing, as the descriptor is readable already.
    const std::uint64_t one = 1;
    (void)!::write(m_fd.get(), &one, sizeof one);
}

bool Wakeup::take() const {
    std::uint64_t count = 0;
    return ::read(m_fd.get(), &count, sizeof count) == static_cast<ssize_t>(sizeof count);
}

}  // namespace tw::os
