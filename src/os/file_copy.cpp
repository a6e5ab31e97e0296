#include "os/file_copy.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include "os/fd.h"
#include "os/listing.h"
#include "os/utf8.h"

namespace tw::os {
namespace {

// Paths in errors as people and the page see them: invalid UTF-8 replaced.
std::string shown(const fs::path& path) { return to_valid_utf8(path.string()); }

Error failure_at(const fs::path& path, int error) { return fail(shown(path) + ": " + std::strerror(error)); }

// An entry of a folder open at `dir`, which is `folder`; for a path given
// whole, AT_FDCWD and an empty folder.
struct Entry {
    int dir;
    const fs::path& folder;
    const char* name;

    fs::path path() const { return folder / name; }
};

// O_NONBLOCK so that a FIFO put where a file was listed cannot hang the
// open; it changes nothing for regular files.
constexpr int read_flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
constexpr int write_flags = O_WRONLY | O_CLOEXEC | O_NONBLOCK;

// The copy's file, opened for writing and empty. A new file is created
// without following a link; what is there already is replaced in place,
// unless it is the source itself, which would be truncated.
Result<Fd> open_destination(const Entry& from, const Entry& to, const struct stat& source) {
    Fd out(::openat(to.dir, to.name, write_flags | O_CREAT | O_EXCL, source.st_mode & 07777));
    if (out) return out;
    if (errno != EEXIST) return failure_at(from.path(), errno);
    out = Fd(::openat(to.dir, to.name, write_flags));
    if (!out) return failure_at(from.path(), errno);
    struct stat there {};
    if (::fstat(out.get(), &there) != 0) return failure_at(from.path(), errno);
    if (there.st_dev == source.st_dev && there.st_ino == source.st_ino)
        return fail(shown(from.path()) + ": " + shown(to.path()) + " is the same file");
    if (::ftruncate(out.get(), 0) != 0) return failure_at(from.path(), errno);
    return out;
}

#if defined(__linux__)  // copy_file_range keeps the bytes in the kernel (Linux 4.5; across file systems since 5.3).
// Where the kernel cannot copy between these two files: an older kernel
// across file systems, or a file system without the call.
bool means_no_kernel_copy(int error) {
    return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}
#endif

// Copies up to `size` bytes from `in` to `out`, from their offsets, and
// stops early where `in` ends: the check after the copy tells a short one.
Result<void> copy_bytes(int in, int out, off_t size, const Entry& from) {
    off_t left = size;
#if defined(__linux__)
    while (left > 0) {
        const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, static_cast<size_t>(left), 0);
        if (n > 0) {
            left -= n;
        } else if (n == 0) {
            return {};
        } else if (errno != EINTR) {
            if (!means_no_kernel_copy(errno)) return failure_at(from.path(), errno);
            break;  // on by reading and writing, from where it stopped
        }
    }
#endif
    char buffer[65536];
    while (left > 0) {
        const ssize_t n = ::read(in, buffer, static_cast<size_t>(std::min<off_t>(left, sizeof buffer)));
        if (n == 0) return {};
        if (n < 0) {
            if (errno == EINTR) continue;
            return failure_at(from.path(), errno);
        }
        for (ssize_t written = 0; written < n;) {
            const ssize_t w = ::write(out, buffer + written, static_cast<size_t>(n - written));
            if (w > 0)
                written += w;
            else if (w == 0 || errno != EINTR)
                return failure_at(from.path(), w == 0 ? EIO : errno);
        }
        left -= n;
    }
    return {};
}

Result<void> copy_file_at(const Entry& from, const Entry& to, const CopyFault& fault) {
    const Fd in(::openat(from.dir, from.name, read_flags));
    if (!in) return failure_at(from.path(), errno);
    struct stat source {};
    if (::fstat(in.get(), &source) != 0) return failure_at(from.path(), errno);
    if (!S_ISREG(source.st_mode)) return failure_at(from.path(), S_ISDIR(source.st_mode) ? EISDIR : EINVAL);

    Fd out = TW_TRY(open_destination(from, to, source));
    TW_TRY(copy_bytes(in.get(), out.get(), source.st_size, from));

    // NOTE: the check of a whole copy, asked of the two descriptors: the
    // file written as the file system holds it, even when its name is gone,
    // against the source as it is now, which may have grown while copied.
    if (fault)
        if (const int error = fault(to.path())) return failure_at(to.path(), error);
    struct stat written {};
    if (::fstat(out.get(), &written) != 0) return failure_at(to.path(), errno);
    if (written.st_nlink == 0) return fail(shown(to.path()) + ": missing from the copy");
    if (::fstat(in.get(), &source) != 0) return failure_at(from.path(), errno);
    if (written.st_size != source.st_size)
        return fail(shown(to.path()) + ": has " + std::to_string(written.st_size) + " bytes instead of " +
                    std::to_string(source.st_size));
    // A new file's mode lost what the umask takes away.
    const mode_t mode = source.st_mode & 07777;
    if ((written.st_mode & 07777) != mode && ::fchmod(out.get(), mode) != 0) return failure_at(from.path(), errno);
    if (auto closed = out.close(); !closed) return fail(shown(from.path()) + ": " + closed.error());
    return {};
}

// A listing of the folder `name` in `dir`, never a link; nothing, with
// errno set, when it cannot be had.
Listing open_listing(int dir, const char* name) {
    Fd fd(::openat(dir, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) return nullptr;
    Listing listing(::fdopendir(fd.get()));
    if (listing) (void)fd.release();  // the listing closes it now
    return listing;
}

// What a copy does with one entry of a listing.
enum class Handling { copy_folder, copy_file, pass_over };

class TreeCopy {
public:
    explicit TreeCopy(const TreeCopyOptions& options) : m_options(options) {}

    // Copies what `listing`, the folder `from`, holds into the folder `to`
    // open at `into`.
    Result<void> copy_listing(DIR* listing, int into, const fs::path& from, const fs::path& to) const {
        const int dir = ::dirfd(listing);
        for (;;) {
            errno = 0;
            const dirent* entry = ::readdir(listing);
            if (!entry) break;
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..") continue;
            const Entry source{dir, from, entry->d_name};
            switch (TW_TRY(handling_of(source, entry->d_type))) {
                case Handling::copy_folder: TW_TRY(copy_folder(source, into, to)); break;
                case Handling::copy_file:
                    TW_TRY(copy_file_at(source, {into, to, entry->d_name}, m_options.fault));
                    break;
                case Handling::pass_over: break;
            }
        }
        if (errno != 0) return fail(std::strerror(errno));
        return {};
    }

private:
    bool left_out(const char* name) const { return m_options.leave_out && m_options.leave_out(name); }

    // The entry's own type comes from the listing, which knows it on
    // common file systems; only a link, or a listing that does not say,
    // costs a metadata query. A link whose target cannot be looked at
    // fails, as it may name a file.
    Result<Handling> handling_of(const Entry& entry, unsigned char type) const {
        if (type == DT_UNKNOWN) {
            struct stat st {};
            if (::fstatat(entry.dir, entry.name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                return failure_at(entry.path(), errno);
            type = S_ISDIR(st.st_mode)   ? DT_DIR
                   : S_ISREG(st.st_mode) ? DT_REG
                   : S_ISLNK(st.st_mode) ? DT_LNK
                                         : DT_UNKNOWN;
        }
        switch (type) {
            case DT_DIR: return left_out(entry.name) ? Handling::pass_over : Handling::copy_folder;
            case DT_REG: return Handling::copy_file;
            case DT_LNK: {
                if (left_out(entry.name)) return Handling::pass_over;
                struct stat target {};
                if (::fstatat(entry.dir, entry.name, &target, 0) == 0)
                    return S_ISREG(target.st_mode) ? Handling::copy_file : Handling::pass_over;
                // A link to nothing, through a file, or round in a loop.
                if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) return Handling::pass_over;
                return failure_at(entry.path(), errno);
            }
            default: return Handling::pass_over;
        }
    }

    Result<void> copy_folder(const Entry& source, int into, const fs::path& to) const {
        const Listing listing = open_listing(source.dir, source.name);
        if (!listing) return fail(std::strerror(errno));
        if (::mkdirat(into, source.name, 0777) != 0 && errno != EEXIST) return fail(std::strerror(errno));
        const Fd folder(::openat(into, source.name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!folder) return fail(std::strerror(errno));
        return copy_listing(listing.get(), folder.get(), source.path(), to / source.name);
    }

    const TreeCopyOptions& m_options;
};

}  // namespace

Result<void> copy_regular_file(const fs::path& source, const fs::path& destination, const CopyFault& fault) {
    const fs::path whole;
    return copy_file_at({AT_FDCWD, whole, source.c_str()}, {AT_FDCWD, whole, destination.c_str()}, fault);
}

Result<void> copy_tree(const fs::path& source, const fs::path& destination, const TreeCopyOptions& options) {
    Fd from(::open(source.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!from) return fail(std::strerror(errno));
    std::error_code ec;
    fs::create_directories(destination, ec);
    if (ec) return fail(ec.message());
    const Fd into(::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!into) return fail(std::strerror(errno));
    const Listing listing(::fdopendir(from.get()));
    if (!listing) return fail(std::strerror(errno));
    (void)from.release();  // the listing closes it now
    return TreeCopy(options).copy_listing(listing.get(), into.get(), source, destination);
}

}  // namespace tw::os
