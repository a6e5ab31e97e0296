#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "desktop/watching.h"
#include "os/folder_watch.h"
#include "os/result.h"

namespace tw::desktop {

// The platform's file monitor, given by the backend: calls `on_changes` on
// the UI thread whenever `watch.take_changes()` finds any, until the
// returned handle goes.
using FolderMonitor =
    std::function<Result<std::unique_ptr<Watching>>(os::FolderWatch watch, std::function<void()> on_changes)>;
// Runs a task on the UI thread once a delay has passed (`App::post_to_ui` with a delay).
using PostAfter = std::function<void(std::chrono::milliseconds delay, std::function<void()> task)>;

// Folder watches whose changes reach their owner coalesced: at most once
// per 50 ms, and always once after the last change of a burst
// (ChangeCoalescer).
class WatchedFolders {
public:
    WatchedFolders(FolderMonitor monitor, PostAfter post_after)
        : m_monitor(std::move(monitor)), m_post_after(std::move(post_after)) {}

    // Watches a folder with the platform's file monitor (see
    // os::FolderWatch). `on_change` runs on the UI thread. The watch ends
    // with the returned handle. UI thread.
    Result<std::unique_ptr<Watching>> watch(FolderWatchSpec spec, std::function<void()> on_change);

private:
    FolderMonitor m_monitor;
    PostAfter m_post_after;
};

}  // namespace tw::desktop
