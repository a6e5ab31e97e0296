#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string_view>
#include <system_error>

#include "os/file_copy.h"
#include "os/result.h"

namespace tw::runtime {

// The points of the runtime refresh just before each operation that changes
// the disk, in the order a refresh that replaces an old runtime copy meets
// them. Tests stop a refresh at each of them (with an error, or by killing
// the process) to check that whatever is left on disk is still a usable
// runtime copy, or one the next refresh restores.
enum class RefreshStep {
    create_parent,        // the folder that holds the runtime directory
    restore_backup,       // a backup left by an interrupted swap, renamed back
    sync_restore,         // that rename made durable
    remove_stale_temp,    // the work directory of an earlier refresh: a half-built copy or the old one
    remove_stale_backup,  // a backup an earlier refresh left
    create_temp,          // the work directory
    copy_relay,
    copy_bridge,
    copy_manifest,
    check_copied_file,    // each file the three copies write, just written, before it is checked
    flush_temp,           // the new copy written out to disk
    exchange,             // the runtime directory and the new copy trade names
    sync_exchange,
    exchange_back,        // after a failed sync, the old copy put back
    sync_exchange_back,
    // Where the file system cannot exchange: two renames.
    backup_rename,        // the runtime directory moved aside
    sync_backup,
    replace_rename,       // the new copy moved into place
    sync_replace,
    rollback_rename,      // after a failed replace, the old copy moved back
    sync_rollback,
};

#ifdef TW_REFRESH_FAULTS

// Test builds only (the tw_runtime_faults library).

inline constexpr std::array<std::string_view, 21> refresh_step_names = {
    "create_parent",      "restore_backup", "sync_restore",   "remove_stale_temp", "remove_stale_backup",
    "create_temp",        "copy_relay",     "copy_bridge",    "copy_manifest",     "check_copied_file",
    "flush_temp",         "exchange",       "sync_exchange",  "exchange_back",     "sync_exchange_back",
    "backup_rename",      "sync_backup",    "replace_rename", "sync_replace",      "rollback_rename",
    "sync_rollback",
};
static_assert(refresh_step_names.size() == static_cast<size_t>(RefreshStep::sync_rollback) + 1);

constexpr std::string_view refresh_step_name(RefreshStep step) {
    return refresh_step_names[static_cast<size_t>(step)];
}

constexpr std::optional<RefreshStep> refresh_step_named(std::string_view name) {
    for (size_t i = 0; i < refresh_step_names.size(); ++i)
        if (refresh_step_names[i] == name) return static_cast<RefreshStep>(i);
    return std::nullopt;
}

// Called at every step before its operation. An error it returns is taken
// as that operation's failure (the operation is not attempted); it may also
// end the process there. An empty hook lets every step run.
using RefreshFaultHook = std::function<std::error_code(RefreshStep)>;
void set_refresh_fault_hook(RefreshFaultHook hook);

std::error_code refresh_fault(RefreshStep step);

// The copy's seam, which asks the hook at `check_copied_file`.
os::CopyFault refresh_copy_fault();

#else

// Production builds: no seam, and nothing left of it after inlining.
inline std::error_code refresh_fault(RefreshStep) { return {}; }

// No seam in the copy either: it asks nothing per file.
inline os::CopyFault refresh_copy_fault() { return {}; }

#endif

// The step's failure as the refresh reports it, or nothing.
inline Result<void> refresh_checkpoint(RefreshStep step) {
    if (const std::error_code injected = refresh_fault(step)) return fail(injected.message());
    return {};
}

}  // namespace tw::runtime
