#include "os/folder_watch.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

namespace tw::os {
namespace {

namespace fs = std::filesystem;

// On the folder: a named file closed after writing, renamed in or out,
// removed; the folder itself removed or renamed.
constexpr uint32_t folder_mask =
    IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// On a parent while the folder is missing: anything that may bring a step
// of the path into being, or take the parent away.
constexpr uint32_t parent_mask = IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

fs::path nearest_existing(const fs::path& folder) {
    std::error_code error;
    fs::path candidate = folder.empty() ? fs::path(".") : folder;
    while (!fs::is_directory(candidate, error)) {
        const fs::path parent = candidate.parent_path();
        if (parent.empty() || parent == candidate) return candidate.is_absolute() ? candidate.root_path() : ".";
        candidate = parent;
    }
    return candidate;
}

}  // namespace

Result<FolderWatch> FolderWatch::open(fs::path folder, std::vector<std::string> names) {
    FolderWatch watch;
    watch.m_folder = folder.empty() ? fs::path(".") : std::move(folder);
    watch.m_names = std::move(names);
    watch.m_fd = Fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!watch.m_fd) return fail(std::string("cannot start a file monitor: ") + std::strerror(errno));
    watch.m_wake = TW_TRY_WITH("cannot start a file monitor", Wakeup::open());
    watch.arm();
    if (watch.m_wd < 0)
        return fail("cannot watch " + watch.m_watched.string() + ": " + std::strerror(errno));
    return watch;
}

void FolderWatch::arm() {
    // The new watch starts before the old one ends, and the path is looked
    // at again once it runs: a step of the path made in between would
    // otherwise go unseen, and with it every later change of the folder.
    for (;;) {
        m_watched = nearest_existing(m_folder);
        std::error_code error;
        m_on_folder = fs::equivalent(m_watched, m_folder, error);
        // The same folder keeps its descriptor, with the new mask.
        const int wd = inotify_add_watch(m_fd.get(), m_watched.c_str(), m_on_folder ? folder_mask : parent_mask);
        if (m_wd >= 0 && wd != m_wd) inotify_rm_watch(m_fd.get(), m_wd);
        m_wd = wd;
        if (wd < 0 || m_on_folder || nearest_existing(m_folder) == m_watched) return;
    }
}

bool FolderWatch::take_changes() {
    bool changed = false;
    bool rearm = false;
    alignas(inotify_event) std::array<char, 8192> buffer;
    for (;;) {
        const ssize_t got = ::read(m_fd.get(), buffer.data(), buffer.size());
        if (got <= 0) break;
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if (event->wd != m_wd) continue;  // a watch replaced since
            if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
                rearm = true;
            } else if (!m_on_folder) {
                rearm = true;  // a step towards the folder may exist now
            } else if (event->len > 0 &&
                       std::find(m_names.begin(), m_names.end(), std::string_view(event->name)) != m_names.end()) {
                changed = true;
            }
        }
    }
    if (rearm) {
        const bool was_on_folder = m_on_folder;
        arm();
        // The folder came or went, with whatever files it holds.
        if (m_on_folder != was_on_folder) changed = true;
    }
    return changed;
}

FolderWatch::Woke FolderWatch::wait(std::optional<std::chrono::milliseconds> timeout) {
    std::array<pollfd, 2> fds{pollfd{m_fd.get(), POLLIN, 0}, pollfd{m_wake->descriptor(), POLLIN, 0}};
    const int ms = timeout ? static_cast<int>(std::max<std::chrono::milliseconds::rep>(timeout->count(), 0)) : -1;
    int ready = 0;
    do {
        ready = ::poll(fds.data(), fds.size(), ms);
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) return Woke::timeout;
    if (fds[1].revents & POLLIN) {
        m_wake->take();
        return Woke::wake;
    }
    return Woke::changes;
}

void FolderWatch::wake() { m_wake->wake(); }

}  // namespace tw::os
