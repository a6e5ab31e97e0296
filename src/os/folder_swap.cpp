#include "os/folder_swap.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "os/fd.h"
#include "os/files.h"

namespace tw::os {
namespace {

std::string error_text(int error) { return std::strerror(error); }

// The error number of one atomic exchange of two names, 0 on success.
int exchange_names(const fs::path& a, const fs::path& b) {
#if defined(__linux__)  // renameat2 came with Linux 3.15 and glibc 2.28.
    return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0 ? 0 : errno;
#elif defined(__APPLE__)  // renamex_np came with macOS 10.12; APFS swaps, HFS+ does not.
    return ::renamex_np(a.c_str(), b.c_str(), RENAME_SWAP) == 0 ? 0 : errno;
#else
    (void)a;
    (void)b;
    return ENOTSUP;
#endif
}

// What a file system without an atomic exchange answers: Linux file
// systems that lack the flag say EINVAL, a kernel without the call ENOSYS,
// macOS volumes ENOTSUP.
bool means_no_exchange(int error) {
    return error == EINVAL || error == ENOSYS || error == ENOTSUP || error == EOPNOTSUPP;
}

// Runs the steps of one swap, each unless the fault fails it first.
class Steps {
public:
    explicit Steps(const SwapFault& fault) : m_fault(fault) {}

    int injected(SwapStep step) const { return m_fault ? m_fault(step) : 0; }

    // The error number of one exchange of the two names.
    int exchange(SwapStep step, const fs::path& a, const fs::path& b) const {
        if (const int error = injected(step)) return error;
        return exchange_names(a, b);
    }

    // A flush, which reports its own text naming what it could not flush.
    template <class Flush>
    Result<void> flush(SwapStep step, const fs::path& what, Flush&& flush) const {
        if (const int error = injected(step)) return fail("cannot flush " + what.string() + ": " + error_text(error));
        return flush();
    }

private:
    const SwapFault& m_fault;
};

}  // namespace

Result<SwapOutcome> swap_folder(const fs::path& folder, const fs::path& replacement, const SwapOptions& options) {
    const fs::path parent = folder.parent_path();
    if (parent != replacement.parent_path())
        return fail("cannot swap " + folder.string() + " with " + replacement.string() + ": not in the same folder");
    const Steps steps(options.fault);

    if (options.flush_new == FlushNew::each_entry)
        TW_TRY(steps.flush(SwapStep::flush_new, replacement, [&] { return sync_tree(replacement); }));

    if (const int error = steps.exchange(SwapStep::exchange, folder, replacement)) {
        if (means_no_exchange(error)) return SwapOutcome::cannot_exchange;
        return fail("cannot exchange " + folder.string() + " with " + replacement.string() + ": " + error_text(error));
    }

    // NOTE: until the exchange is known to be on disk, the previous tree is
    // what a crash may bring back under `folder`; it must stay whole.
    const auto flush_parent = [&] { return sync_path(parent); };
    if (auto flushed = steps.flush(SwapStep::flush_parent, parent, flush_parent); !flushed) {
        if (const int back = steps.exchange(SwapStep::exchange_back, folder, replacement))
            return fail(flushed.error() + ", nor put the previous " + folder.string() + " back: " + error_text(back) +
                        "; it holds the new one");
        (void)steps.flush(SwapStep::flush_parent_back, parent, flush_parent);
        return std::move(flushed).take_error();
    }

    // A tree left here by a failed removal is cleared at the next start.
    if (!options.keep_previous && !steps.injected(SwapStep::remove_old)) (void)remove_tree(replacement);
    return SwapOutcome::swapped;
}

Result<bool> can_exchange(const fs::path& a, const fs::path& b, const SwapFault& fault) {
    const int error = Steps(fault).exchange(SwapStep::exchange, a, b);
    if (error == 0) return true;
    if (means_no_exchange(error)) return false;
    return fail("cannot exchange " + a.string() + " with " + b.string() + ": " + error_text(error));
}

Result<FolderId> folder_id(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return fail("cannot inspect " + path.string() + ": " + error_text(errno));
    return FolderId{static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino)};
}

Result<void> create_new_folder(const fs::path& path) {
    if (::mkdir(path.c_str(), 0700) != 0) return fail("cannot create " + path.string() + ": " + error_text(errno));
    // Opened without following a link, so that the mode below is set on
    // what was checked and nothing else.
    const Fd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return fail("cannot inspect " + path.string() + ": " + error_text(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return fail(path.string() + " was replaced by something that is not this user's folder");
    // 0755 whatever the umask: a staging folder becomes the application
    // folder, which only its owner may change and everyone may run.
    if (::fchmod(fd.get(), 0755) != 0)
        return fail("cannot set the mode of " + path.string() + ": " + error_text(errno));
    return {};
}

}  // namespace tw::os
