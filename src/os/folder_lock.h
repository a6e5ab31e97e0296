#pragma once

#include <filesystem>
#include <optional>
#include <utility>

#include "os/fd.h"
#include "os/result.h"

namespace tw::os {

namespace fs = std::filesystem;

// An advisory lock (flock) on a lock file, which guards the work folders a
// process makes beside it in one folder: the update install's staging
// folder beside the application folder, the runtime refresh's work folders
// beside the runtime copy. The process that works there holds the lock for
// as long as its work folders are in use; a cleanup of leftovers takes it
// without waiting and, when another holds it, leaves every work folder
// alone, since any of them may be that holder's. One lock per folder rather
// than one per work folder: there is no moment between making a work folder
// and locking it in which a cleanup could take it, and the runtime's work
// folders have fixed names that two refreshes must not share anyway.
//
// The lock belongs to this object's open file: it is released when the
// object is destroyed or the process ends in any way (a crash included),
// never handed to a child process, and excludes another open of the same
// file in this process too. The lock file stays: removing it would let a
// process that opened it before the removal and one that creates it anew
// both hold "the" lock.
class FolderLock {
public:
    // Takes the lock on `lock_file`, created when missing, waiting for as
    // long as another holds it.
    static Result<FolderLock> acquire(const fs::path& lock_file);

    // Takes the lock on `lock_file`, created when missing, if no one holds
    // it; nothing when another does.
    static Result<std::optional<FolderLock>> try_acquire(const fs::path& lock_file);

private:
    explicit FolderLock(Fd fd) : m_fd(std::move(fd)) {}

    // Closing the only descriptor of the open file releases the lock.
    Fd m_fd;
};

}  // namespace tw::os
