/*
 * Reads, replaces, removes and flushes files by path, with failures returned as text built from
 * the system's error. Replacing a file goes through a temporary beside it, flushed and closed
 * before the rename. Flushing a tree walks it depth first through open descriptors, while flushing
 * a file system needs just one descriptor on it and falls back to the walk off Linux. Removal
 * first tries as things stand and changes permissions only after a failure.
 */
#include "os/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "os/fd.h"
#include "os/listing.h"

namespace tw::os {
namespace {

// Takes the reason from errno, so call it before any cleanup that could overwrite it.
std::string describe(const fs::path& path, const char* what) {
    return std::string(what) + " " + path.string() + ": " + std::strerror(errno);
}

// O_NONBLOCK so that a FIFO put where a file was expected cannot hang the
// open; it changes nothing for files and directories.
constexpr int flush_open_flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;

Result<void> sync_descriptor(int fd, const fs::path& path) {
    if (::fsync(fd) != 0) return fail(describe(path, "cannot flush"));
    return {};
}

// A listing of the folder `dir_fd` is open on, with a descriptor of its
// own, so that `dir_fd` stays the caller's; nothing, with errno set, when
// it cannot be had.
Listing list_folder(int dir_fd) {
    // The duplicate shares its read position with `dir_fd`, so listing moves both. That does no
    // harm here: the caller uses `dir_fd` for openat, fstatat and fsync, none of which depend on
    // the position.
    Fd own(::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0));
    if (!own) return nullptr;
    Listing listing(::fdopendir(own.get()));
    if (listing) (void)own.release();  // the listing closes it now
    return listing;
}

// Recurses into folders, holding two descriptors per level: `dir_fd` and the listing's own. A very
// deep tree can therefore run out of descriptors, which ends the walk with an error.
Result<void> sync_opened_tree(int dir_fd, const fs::path& path) {
    const Listing listing = list_folder(dir_fd);
    if (!listing) return fail(describe(path, "cannot list"));

    // readdir returns null both at the end and on an error, and only errno tells them apart. It is
    // cleared before every call, since the work on an entry may leave a value behind.
    errno = 0;
    while (const dirent* entry = ::readdir(listing.get())) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") {
            errno = 0;
            continue;
        }
        const fs::path child = path / name;
        bool is_dir = entry->d_type == DT_DIR;
        bool is_file = entry->d_type == DT_REG;
        // Some file systems do not give the type in the listing, so it is asked for here, without
        // following a link.
        if (entry->d_type == DT_UNKNOWN) {
            struct stat st {};
            if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                return fail(describe(child, "cannot inspect"));
            is_dir = S_ISDIR(st.st_mode);
            is_file = S_ISREG(st.st_mode);
        }
        if (is_dir || is_file) {
            // The entry may have changed since it was listed: a link put in its place fails to
            // open instead of leading out of the tree.
            const Fd fd(::openat(dir_fd, entry->d_name, flush_open_flags | O_NOFOLLOW | (is_dir ? O_DIRECTORY : 0)));
            if (!fd) return fail(describe(child, "cannot open"));
            TW_TRY(is_dir ? sync_opened_tree(fd.get(), child) : sync_descriptor(fd.get(), child));
        }
        errno = 0;
    }
    if (errno != 0) return fail(describe(path, "cannot list"));
    return sync_descriptor(dir_fd, path);
}

// Gives the owner read, write and search permission on `folder` and on
// every folder below it, links never followed; what cannot be changed is
// left as it is.
void open_up_folders(const fs::path& folder) {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    // Done before the listing below, which needs read and search permission itself. The other bits
    // stay: 0555 becomes 0755.
    if ((st.st_mode & S_IRWXU) != S_IRWXU) ::chmod(folder.c_str(), (st.st_mode & 07777) | S_IRWXU);
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) open_up_folders(it->path());
}

}  // namespace

std::optional<fs::path> first_regular_file(const std::vector<fs::path>& candidates) {
    for (const auto& candidate : candidates) {
        std::error_code ec;
        // A candidate that cannot be inspected counts as no match, and the search goes on.
        if (fs::is_regular_file(candidate, ec)) return candidate;
    }
    return std::nullopt;
}

Result<std::string> read_file(const fs::path& path) {
    const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return fail(describe(path, "cannot open"));
    std::string contents;
    char buffer[65536];
    // Reads until the end rather than to a size asked for beforehand, so a file that grows
    // meanwhile is still read on.
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n > 0) {
            contents.append(buffer, static_cast<size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            return fail(describe(path, "cannot read"));
        }
    }
    return contents;
}

Result<bool> owned_by_this_user(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return fail(describe(path, "cannot inspect"));
    return st.st_uid == ::geteuid();
}

Result<void> write_file_atomically(const fs::path& path, std::string_view contents) {
    static std::atomic<unsigned> counter{0};
    fs::path temp = path;
    // The process number keeps processes apart and the counter keeps threads and repeated calls
    // apart: process 42 writing "a" first uses "a.tmp-42-0". O_EXCL below refuses a name already
    // taken.
    temp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);

    // 0666 before the umask, the mode a plain create would give.
    Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!fd) return fail(describe(temp, "cannot create"));

    // Takes the finished error text, as the unlink here may change errno.
    const auto abandon = [&](std::string error) -> Result<void> {
        fd.reset();
        ::unlink(temp.c_str());
        return fail(std::move(error));
    };

    size_t written = 0;
    while (written < contents.size()) {
        const ssize_t n = ::write(fd.get(), contents.data() + written, contents.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return abandon(describe(temp, "cannot write"));
        }
        // A write may take only part: if 6 of 10 bytes go out, the next one starts at byte 6 with
        // 4 left.
        written += static_cast<size_t>(n);
    }
    // Must come before the rename, or a crash could leave `path` naming a file whose contents
    // never reached the disk.
    if (::fsync(fd.get()) != 0) return abandon(describe(temp, "cannot flush"));
    if (auto closed = fd.close(); !closed) return abandon(closed.error_with("cannot close " + temp.string()).message);
    // The descriptor is already closed, so a failure has only the temporary to remove. The text is
    // built first, while errno still holds the rename's error.
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        auto error = describe(path, "cannot replace");
        ::unlink(temp.c_str());
        return fail(std::move(error));
    }
    return {};
}

Result<void> remove_tree(const fs::path& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
    if (!ec) return {};
    open_up_folders(path);
    // Starts over on what the first pass left; only this second outcome is reported.
    fs::remove_all(path, ec);
    if (ec) return fail("cannot remove " + path.string() + ": " + ec.message());
    return {};
}

Result<void> sync_path(const fs::path& path) {
    const Fd fd(::open(path.c_str(), flush_open_flags));
    if (!fd) return fail(describe(path, "cannot open"));
    return sync_descriptor(fd.get(), path);
}

Result<void> sync_tree(const fs::path& root) {
    // Unlike `sync_path`, refuses a `root` that is not a directory. A link given as `root` is
    // followed; links inside the tree are not.
    const Fd fd(::open(root.c_str(), flush_open_flags | O_DIRECTORY));
    if (!fd) return fail(describe(root, "cannot open"));
    return sync_opened_tree(fd.get(), root);
}

Result<void> sync_file_system(const fs::path& path) {
#if defined(__linux__)  // syncfs is Linux's own; since 5.8 it reports write-back errors too.
    // Any descriptor on the file system will do; it only tells syncfs which one to flush.
    const Fd fd(::open(path.c_str(), flush_open_flags));
    if (!fd) return fail(describe(path, "cannot open"));
    if (::syncfs(fd.get()) != 0) return fail(describe(path, "cannot flush the file system of"));
    return {};
#else
    return sync_tree(path);
#endif
}

}  // namespace tw::os
