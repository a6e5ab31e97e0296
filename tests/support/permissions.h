#pragma once

#if defined(__linux__)  // Capabilities, and so this override, are Linux's.
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "temp_dir.h"

namespace tw::test {

// For its lifetime the calling thread is refused what file permissions
// refuse, as an ordinary user is, even when the tests run as root: it drops
// from its effective set the capabilities that override them, and takes
// them back at the end. Linux keeps capabilities per thread and the raw
// system call changes only the caller's, so the code under test must run
// on this thread. Elsewhere, and for a user without them, it changes
// nothing.
class AsOrdinaryUser {
public:
    AsOrdinaryUser() {
#if defined(__linux__)
        if (::syscall(SYS_capget, &m_header, m_saved) != 0) die("capget");
        __user_cap_data_struct lowered[2] = {m_saved[0], m_saved[1]};
        lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER));
        if (::syscall(SYS_capset, &m_header, lowered) != 0) die("capset");
#endif
    }
    ~AsOrdinaryUser() {
#if defined(__linux__)
        if (::syscall(SYS_capset, &m_header, m_saved) != 0) die("capset");
#endif
    }
    AsOrdinaryUser(const AsOrdinaryUser&) = delete;
    AsOrdinaryUser& operator=(const AsOrdinaryUser&) = delete;

private:
    [[noreturn]] static void die(const char* call) {
        std::perror(call);
        std::abort();
    }

#if defined(__linux__)
    __user_cap_header_struct m_header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct m_saved[2]{};
#endif
};

// Adds to `root` folders that their owner may not change, as a package's
// own modes may leave them: "read-only" (0555) with a file, and "closed"
// (no permission at all) with a folder and a file inside.
inline void add_folders_the_owner_may_not_change(const fs::path& root) {
    write_text(root / "read-only" / "file", "x");
    write_text(root / "closed" / "inner" / "file", "x");
    fs::permissions(root / "read-only", fs::perms(0555));
    fs::permissions(root / "closed", fs::perms::none);
}

}  // namespace tw::test
