#include "os/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

namespace tw::os {
namespace {

std::string cannot_lock(const fs::path& lock_file, int error) {
    return "cannot lock " + lock_file.string() + ": " + std::strerror(error);
}

// O_CLOEXEC: a child that inherited the open file would hold the lock for
// as long as it lives. O_NOFOLLOW: the lock file is never a link.
Result<Fd> open_lock_file(const fs::path& lock_file) {
    Fd fd(::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) return fail(cannot_lock(lock_file, errno));
    return fd;
}

// The error number of one flock call, retried when a signal interrupts it.
int lock_descriptor(int fd, int operation) {
    while (::flock(fd, operation) != 0)
        if (errno != EINTR) return errno;
    return 0;
}

}  // namespace

Result<FolderLock> FolderLock::acquire(const fs::path& lock_file) {
    FolderLock lock(TW_TRY(open_lock_file(lock_file)));
    if (const int error = lock_descriptor(lock.m_fd.get(), LOCK_EX)) return fail(cannot_lock(lock_file, error));
    return lock;
}

Result<std::optional<FolderLock>> FolderLock::try_acquire(const fs::path& lock_file) {
    FolderLock lock(TW_TRY(open_lock_file(lock_file)));
    const int error = lock_descriptor(lock.m_fd.get(), LOCK_EX | LOCK_NB);
    if (error == EWOULDBLOCK) return std::optional<FolderLock>();
    if (error) return fail(cannot_lock(lock_file, error));
    return std::optional<FolderLock>(std::move(lock));
}

}  // namespace tw::os
