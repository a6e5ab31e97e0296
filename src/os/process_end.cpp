/*
 * Watches for the end of a process through a pidfd, which poll reports as readable once the
 * process has ended. An empty descriptor stands for a process that was already gone, so both
 * queries then answer without polling. The blocking wait polls the pidfd together with a wakeup's
 * descriptor, so a wake can end it early.
 */
#include "os/process_end.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

namespace tw::os {
namespace {

// Whether `fd` is readable now, or once something makes it so when
// `block`.
bool readable(int fd, bool block) {
    pollfd one{fd, POLLIN, 0};
    int ready = 0;
    do {
        ready = ::poll(&one, 1, block ? -1 : 0);
    } while (ready < 0 && errno == EINTR);
    return ready > 0;
}

}  // namespace

Fd open_pidfd(std::int64_t pid) {
#if defined(__linux__) && defined(SYS_pidfd_open)
    const long fd = ::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0);
    if (fd < 0) return Fd();
    ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    return Fd(static_cast<int>(fd));
#else
    (void)pid;
    // Keeps `open` from taking a stale ESRCH for a process that has ended.
    errno = ENOSYS;
    return Fd();
#endif
}

Result<ProcessEndWatch> ProcessEndWatch::open(std::int64_t pid) {
    // The upper bound keeps the later cast to pid_t from wrapping: 4294967297 would become 1 and
    // watch the wrong process.
    if (pid <= 0 || pid > INT_MAX) return fail("no process has the id " + std::to_string(pid));
    Fd fd = open_pidfd(pid);
    if (fd || errno == ESRCH) return ProcessEndWatch(pid, std::move(fd));
    return fail("cannot watch process " + std::to_string(pid) + ": " + std::strerror(errno));
}

bool ProcessEndWatch::ended() const { return !m_fd || readable(m_fd.get(), false); }

Result<ProcessEndWatch::Woke> ProcessEndWatch::wait(const Wakeup& wakeup) const {
    if (!m_fd) return Woke::ended;
    std::array<pollfd, 2> fds{pollfd{m_fd.get(), POLLIN, 0}, pollfd{wakeup.descriptor(), POLLIN, 0}};
    int ready = 0;
    do {
        ready = ::poll(fds.data(), fds.size(), -1);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) return fail(std::string("cannot wait for process ") + std::to_string(m_pid) + ": " + std::strerror(errno));
    // Checked first, so when both are ready the wake is left untaken.
    if (fds[0].revents != 0) return Woke::ended;
    wakeup.take();
    return Woke::wake;
}

}  // namespace tw::os
