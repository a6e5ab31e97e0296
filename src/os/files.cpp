#include "os/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace tw::os {
namespace {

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

Result<void> sync_opened_tree(int dir_fd, const fs::path& path) {
    // The listing owns a descriptor of its own; `dir_fd` stays the caller's.
    const int list_fd = ::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
    DIR* listing = list_fd < 0 ? nullptr : ::fdopendir(list_fd);
    if (!listing) {
        auto error = describe(path, "cannot list");
        if (list_fd >= 0) ::close(list_fd);
        return fail(std::move(error));
    }
    const auto give_up = [&](std::string error) -> Result<void> {
        ::closedir(listing);
        return fail(std::move(error));
    };

    errno = 0;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") {
            errno = 0;
            continue;
        }
        const fs::path child = path / name;
        bool is_dir = entry->d_type == DT_DIR;
        bool is_file = entry->d_type == DT_REG;
        if (entry->d_type == DT_UNKNOWN) {
            struct stat st {};
            if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                return give_up(describe(child, "cannot inspect"));
            is_dir = S_ISDIR(st.st_mode);
            is_file = S_ISREG(st.st_mode);
        }
        if (is_dir || is_file) {
            const int fd = ::openat(dir_fd, entry->d_name, flush_open_flags | O_NOFOLLOW | (is_dir ? O_DIRECTORY : 0));
            if (fd < 0) return give_up(describe(child, "cannot open"));
            auto synced = is_dir ? sync_opened_tree(fd, child) : sync_descriptor(fd, child);
            ::close(fd);
            if (!synced) return give_up(std::move(synced).take_error().message);
        }
        errno = 0;
    }
    if (errno != 0) return give_up(describe(path, "cannot list"));
    ::closedir(listing);
    return sync_descriptor(dir_fd, path);
}

// Gives the owner read, write and search permission on `folder` and on
// every folder below it, links never followed; what cannot be changed is
// left as it is.
void open_up_folders(const fs::path& folder) {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    if ((st.st_mode & S_IRWXU) != S_IRWXU) ::chmod(folder.c_str(), (st.st_mode & 07777) | S_IRWXU);
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) open_up_folders(it->path());
}

}  // namespace

std::optional<fs::path> first_regular_file(const std::vector<fs::path>& candidates) {
    for (const auto& candidate : candidates) {
        std::error_code ec;
        if (fs::is_regular_file(candidate, ec)) return candidate;
    }
    return std::nullopt;
}

Result<std::string> read_file(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(describe(path, "cannot open"));
    std::string contents;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            contents.append(buffer, static_cast<size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            auto error = describe(path, "cannot read");
            ::close(fd);
            return fail(std::move(error));
        }
    }
    ::close(fd);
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
    temp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);

    // 0666 before the umask, the mode a plain create would give.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return fail(describe(temp, "cannot create"));

    const auto abandon = [&](std::string error) -> Result<void> {
        ::close(fd);
        ::unlink(temp.c_str());
        return fail(std::move(error));
    };

    size_t written = 0;
    while (written < contents.size()) {
        const ssize_t n = ::write(fd, contents.data() + written, contents.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return abandon(describe(temp, "cannot write"));
        }
        written += static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0) return abandon(describe(temp, "cannot flush"));
    if (::close(fd) != 0) {
        ::unlink(temp.c_str());
        return fail(describe(temp, "cannot close"));
    }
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
    fs::remove_all(path, ec);
    if (ec) return fail("cannot remove " + path.string() + ": " + ec.message());
    return {};
}

Result<void> sync_path(const fs::path& path) {
    const int fd = ::open(path.c_str(), flush_open_flags);
    if (fd < 0) return fail(describe(path, "cannot open"));
    auto synced = sync_descriptor(fd, path);
    ::close(fd);
    return synced;
}

Result<void> sync_tree(const fs::path& root) {
    const int fd = ::open(root.c_str(), flush_open_flags | O_DIRECTORY);
    if (fd < 0) return fail(describe(root, "cannot open"));
    auto synced = sync_opened_tree(fd, root);
    ::close(fd);
    return synced;
}

Result<void> sync_file_system(const fs::path& path) {
#if defined(__linux__)  // syncfs is Linux's own; since 5.8 it reports write-back errors too.
    const int fd = ::open(path.c_str(), flush_open_flags);
    if (fd < 0) return fail(describe(path, "cannot open"));
    Result<void> synced;
    if (::syncfs(fd) != 0) synced = fail(describe(path, "cannot flush the file system of"));
    ::close(fd);
    return synced;
#else
    return sync_tree(path);
#endif
}

}  // namespace tw::os
