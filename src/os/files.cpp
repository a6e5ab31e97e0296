#include "os/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace tw::os {
namespace {

std::string describe(const fs::path& path, const char* what) {
    return std::string(what) + " " + path.string() + ": " + std::strerror(errno);
}

}  // namespace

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

}  // namespace tw::os
