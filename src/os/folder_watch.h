#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "os/fd.h"
#include "os/result.h"
#include "os/wakeup.h"

namespace tw::os {

// The platform's file monitor on one folder, reporting changes to a few
// files in it by name: inotify here (kqueue on macOS would fit the same
// shape: one descriptor that becomes readable). A folder that does not exist
// yet is watched from its nearest existing parent until it appears, and
// from there again if it goes, so a first start is seen too.
//
// The descriptor suits an event loop; `wait` suits a thread of its own.
// Every call but `wake` belongs to one thread.
class FolderWatch {
public:
    static Result<FolderWatch> open(std::filesystem::path folder, std::vector<std::string> names);
    FolderWatch(FolderWatch&& other) noexcept = default;
    FolderWatch& operator=(FolderWatch&& other) noexcept = default;
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    // Readable while changes wait to be taken.
    int descriptor() const { return m_fd.get(); }

    // Takes what waits, without blocking. True when a named file in the
    // folder was written, replaced or removed, or the folder itself came or
    // went (its files may have come or gone with it); other files in the
    // folder (the bridge's log, its temporary files) do not count.
    bool take_changes();

    enum class Woke { changes, wake, timeout };
    // Blocks until changes wait, `wake` is called or the time is over.
    Woke wait(std::optional<std::chrono::milliseconds> timeout);
    // Ends a `wait` on another thread, or the next one. Any thread.
    void wake();

    // The folder itself, or the parent watched while the folder is missing.
    const std::filesystem::path& watched() const { return m_watched; }

private:
    FolderWatch() = default;
    // Watches the folder, else its nearest existing parent.
    void arm();

    std::filesystem::path m_folder;
    std::vector<std::string> m_names;
    std::filesystem::path m_watched;
    Fd m_fd;
    std::optional<Wakeup> m_wake;
    int m_wd = -1;
    bool m_on_folder = false;
};

}  // namespace tw::os
