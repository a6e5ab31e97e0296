#include "runtime/refresh.h"

#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "os/files.h"
#include "os/folder_lock.h"
#include "os/folder_swap.h"
#include "runtime/fs_query.h"
#include "runtime/locations.h"
#include "runtime/manifest.h"
#include "runtime/refresh_faults.h"
#include "runtime/tree_copy.h"

namespace tw::runtime {
namespace {

Result<void> outcome_of(const std::error_code& ec) {
    if (ec) return fail(ec.message());
    return {};
}

// Runs one step's operation, unless a test build's fault hook fails it
// first.
template <class Operation>
Result<void> checked_step(RefreshStep step, Operation&& operation) {
    TW_TRY(refresh_checkpoint(step));
    return operation();
}

// A step whose failure ends the refresh, told with what the step was for.
template <class Operation>
Result<void> run_step(RefreshStep step, std::string_view failure, Operation&& operation) {
    TW_TRY_WITH(failure, checked_step(step, std::forward<Operation>(operation)));
    return {};
}

// A step whose failure changes nothing about what comes next.
template <class Operation>
bool try_step(RefreshStep step, Operation&& operation) {
    return checked_step(step, std::forward<Operation>(operation)).ok();
}

Result<void> create_with_parents(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    return outcome_of(ec);
}

// Unlike `create_with_parents`, fails when `dir` is already there: a new
// copy is never merged into the leftovers of an earlier attempt.
Result<void> create_fresh(const fs::path& dir) {
    std::error_code ec;
    if (!fs::create_directory(dir, ec) && !ec) ec = std::make_error_code(std::errc::file_exists);
    return outcome_of(ec);
}

Result<void> rename_entry(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::rename(from, to, ec);
    return outcome_of(ec);
}

// Removal errors are ignored: what is left of a work directory is removed
// again by the next refresh, and a new copy is never built on top of it.
void remove_tree(RefreshStep step, const fs::path& dir) {
    try_step(step, [&] { return os::remove_tree(dir); });
}

// The runtime directory and the two work directories beside it.
struct Swap {
    fs::path parent;
    fs::path runtime;
    fs::path temp;
    fs::path backup;
    fs::path lock_file;

    // A rename in `parent` reaches the disk before anything that relies on
    // it happens.
    Result<void> sync_parent() const { return os::sync_path(parent); }

    // Renames the backup back to the runtime directory; its outcome is
    // ignored, as the caller is already failing.
    void roll_back() const {
        if (!exists_following_links(backup)) return;
        if (try_step(RefreshStep::rollback_rename, [&] { return rename_entry(backup, runtime); }))
            try_step(RefreshStep::sync_rollback, [&] { return sync_parent(); });
    }
};

// A refresh that died between moving the runtime directory aside and
// moving the new copy in left the old copy, complete, only in the backup,
// which the removal of stale work directories would delete. It goes back
// first. Returns whether the backup must be kept all the same: it is still
// the only copy because the rename back failed.
bool restore_interrupted_swap(const Swap& swap) {
    if (exists_following_links(swap.runtime) || !validate_runtime_tree(swap.backup).ok()) return false;
    if (!try_step(RefreshStep::restore_backup, [&] { return rename_entry(swap.backup, swap.runtime); })) return true;
    try_step(RefreshStep::sync_restore, [&] { return swap.sync_parent(); });
    return false;
}

// Builds the new copy in the work directory and writes it out to disk, so
// that once it is renamed into place no crash can leave it partly written.
// Every packaged file is in the copy, whole: a copy short of a file, or
// with one cut short, must never be swapped in and read as current. The
// copy checks each file as it writes it, with a query on each descriptor
// it holds, where a second walk of both trees added a sixth to the refresh
// (bench/refresh-vs-cp).
Result<void> assemble(const fs::path& bundled, const fs::path& temp) {
    const os::CopyFault fault = refresh_copy_fault();
    TW_TRY(run_step(RefreshStep::create_temp, "runtime temp create failed", [&] { return create_fresh(temp); }));
    TW_TRY(run_step(RefreshStep::copy_relay, "relay copy failed",
                    [&] { return copy_dir_recursive(bundled / relay_component, temp / relay_component, fault); }));
    TW_TRY(run_step(RefreshStep::copy_bridge, "bridge copy failed",
                    [&] { return copy_dir_recursive(bundled / bridge_component, temp / bridge_component, fault); }));
    TW_TRY(run_step(RefreshStep::copy_manifest, "manifest copy failed", [&] {
        return copy_file_if_exists(bundled / bundle_manifest_file, temp / bundle_manifest_file, fault);
    }));
    TW_TRY(validate_runtime_tree(temp));
    // One syncfs rather than an fsync per file and folder: for a 2,000-file
    // tree it takes tens of milliseconds where the fsyncs take seconds, each
    // of them committing the journal (bench/refresh-vs-cp).
    return run_step(RefreshStep::flush_temp, "runtime temp flush failed",
                    [&] { return os::sync_file_system(temp); });
}

// The refresh's step for a step of the swap; nothing for the removal of the
// previous copy, which the refresh keeps.
std::optional<RefreshStep> refresh_step_of(os::SwapStep step) {
    switch (step) {
        case os::SwapStep::flush_new: return RefreshStep::flush_temp;
        case os::SwapStep::exchange: return RefreshStep::exchange;
        case os::SwapStep::flush_parent: return RefreshStep::sync_exchange;
        case os::SwapStep::remove_old: return std::nullopt;
        case os::SwapStep::exchange_back: return RefreshStep::exchange_back;
        case os::SwapStep::flush_parent_back: return RefreshStep::sync_exchange_back;
    }
    return std::nullopt;
}

// Moves the old copy aside and the new one in by two renames, for file
// systems that cannot exchange (and for a first launch, where there is
// nothing to exchange with); the old copy stays in the backup. On failure
// the old copy is back in the runtime directory (unless even that rename
// failed, when it is still in the backup) and the work directory is left
// for the next refresh.
Result<void> swap_by_renames(const Swap& swap) {
    if (exists_following_links(swap.runtime)) {
        TW_TRY(run_step(RefreshStep::backup_rename, "runtime backup failed",
                        [&] { return rename_entry(swap.runtime, swap.backup); }));
        if (auto r = run_step(RefreshStep::sync_backup, "runtime backup failed", [&] { return swap.sync_parent(); });
            !r) {
            swap.roll_back();
            return r;
        }
    }
    if (auto r = run_step(RefreshStep::replace_rename, "runtime replace failed",
                          [&] { return rename_entry(swap.temp, swap.runtime); });
        !r) {
        swap.roll_back();
        return r;
    }
    // NOTE: until the rename is known to be on disk, the backup is the old
    // copy's only safe place; `restore_interrupted_swap` tells whether it
    // still is.
    return run_step(RefreshStep::sync_replace, "runtime replace failed", [&] { return swap.sync_parent(); });
}

// Puts the new copy in place of the old one with one atomic exchange, so
// that the runtime directory is never missing, and the old copy in the work
// directory; the two renames where the file system cannot exchange. A
// failed exchange leaves the old copy in place and the work directory for
// the next refresh.
Result<void> swap_in(const Swap& swap) {
    if (exists_following_links(swap.runtime)) {
        os::SwapOptions options;
        // `assemble` has written the new copy out with one syncfs.
        options.flush_new = os::FlushNew::by_caller;
        options.keep_previous = true;
        options.fault = [](os::SwapStep step) {
            const auto refresh_step = refresh_step_of(step);
            return refresh_step ? refresh_fault(*refresh_step).value() : 0;
        };
        const auto swapped = TW_TRY_WITH("runtime replace failed", os::swap_folder(swap.runtime, swap.temp, options));
        if (swapped == os::SwapOutcome::swapped) return {};
    }
    return swap_by_renames(swap);
}

// What an interrupted refresh left: the old copy goes back from the backup
// when that is its only place, and both work directories are removed.
void clear_interrupted_refresh(const Swap& swap) {
    const bool keep_backup = restore_interrupted_swap(swap);
    remove_tree(RefreshStep::remove_stale_temp, swap.temp);
    if (!keep_backup) remove_tree(RefreshStep::remove_stale_backup, swap.backup);
}

std::optional<Swap> swap_of(const os::Platform& platform) {
    const fs::path runtime = runtime_root(platform);
    const auto parent = parent_of(runtime);
    if (!parent) return std::nullopt;
    return Swap{*parent, runtime, *parent / refresh_temp_dir, *parent / refresh_backup_dir,
                *parent / refresh_lock_file};
}

}  // namespace

Result<void> validate_runtime_tree(const fs::path& dir) {
    for (const fs::path& required : {relay_entry(dir), bridge_entry(dir), dir / bundle_manifest_file})
        if (!exists_following_links(required)) return fail("missing " + display_form(required));
    return {};
}

Result<RuntimeBundleStatus> refresh_runtime_from_bundle(const os::Platform& platform, bool processes_running) {
    const auto bundled = bundled_root_from_exe(platform);
    RuntimeBundleStatus status = runtime_bundle_status(platform, processes_running);
    if (!bundled || !status.refresh_available || status.runtime_current || processes_running) return status;

    const auto found = swap_of(platform);
    if (!found) return fail("Runtime directory has no parent");
    const Swap& swap = *found;
    TW_TRY(run_step(RefreshStep::create_parent, "runtime parent create failed",
                    [&] { return create_with_parents(swap.parent); }));
    const os::FolderLock lock = TW_TRY(os::FolderLock::acquire(swap.lock_file));

    clear_interrupted_refresh(swap);
    TW_TRY(assemble(*bundled, swap.temp));
    TW_TRY(swap_in(swap));
    return runtime_bundle_status(platform, false);
}

void remove_refresh_leftovers(const os::Platform& platform) {
    const auto swap = swap_of(platform);
    if (!swap || !exists_following_links(swap->parent)) return;
    // NOTE: while another process holds the lock, the work directories and
    // a missing runtime directory are its refresh in progress.
    const auto lock = os::FolderLock::try_acquire(swap->lock_file);
    if (!lock || !*lock) return;
    clear_interrupted_refresh(*swap);
}

}  // namespace tw::runtime
