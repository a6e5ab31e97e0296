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
Result<int> open_lock_file(const fs::path& lock_file) {
    const int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return fail(cannot_lock(lock_file, errno));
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
    if (const int error = lock_descriptor(lock.m_fd, LOCK_EX)) return fail(cannot_lock(lock_file, error));
    return lock;
}

Result<std::optional<FolderLock>> FolderLock::try_acquire(const fs::path& lock_file) {
    FolderLock lock(TW_TRY(open_lock_file(lock_file)));
    const int error = lock_descriptor(lock.m_fd, LOCK_EX | LOCK_NB);
    if (error == EWOULDBLOCK) return std::optional<FolderLock>();
    if (error) return fail(cannot_lock(lock_file, error));
    return std::optional<FolderLock>(std::move(lock));
}

FolderLock::FolderLock(FolderLock&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

// Closing the only descriptor of the open file releases the lock.
FolderLock::~FolderLock() {
    if (m_fd >= 0) ::close(m_fd);
}

}  // namespace tw::os
