#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "os/result.h"

namespace tw::os {

namespace fs = std::filesystem;

// The steps of `swap_folder`, in the order a swap meets them; the last two
// run only after the parent folder could not be flushed.
enum class SwapStep {
    flush_new,          // the replacement tree written out to disk
    exchange,           // the folder and the replacement trade names
    flush_parent,       // that exchange made durable
    remove_old,         // the previous tree, now under the replacement's name
    exchange_back,      // after a failed flush, the previous tree put back
    flush_parent_back,  // that exchange made durable
};

inline constexpr std::array<std::string_view, 6> swap_step_names = {
    "flush_new", "exchange", "flush_parent", "remove_old", "exchange_back", "flush_parent_back",
};

constexpr std::string_view swap_step_name(SwapStep step) { return swap_step_names[static_cast<size_t>(step)]; }

constexpr std::optional<SwapStep> swap_step_named(std::string_view name) {
    for (size_t i = 0; i < swap_step_names.size(); ++i)
        if (swap_step_names[i] == name) return static_cast<SwapStep>(i);
    return std::nullopt;
}

// How the replacement tree reaches the disk before the exchange.
enum class FlushNew {
    each_entry,  // one fsync per file and folder (`sync_tree`)
    by_caller,   // the caller has flushed it already, e.g. with `sync_file_system`
};

// Called before each step with the error number that step should fail with
// instead of running, 0 to let it run. Tests stop a swap at every step with
// it (an error, or by ending the process there), and act as a file system
// that cannot exchange by failing `exchange` with EINVAL.
using SwapFault = std::function<int(SwapStep)>;

struct SwapOptions {
    FlushNew flush_new = FlushNew::each_entry;
    // Keep the previous tree, under the replacement's name, for the caller
    // (an update keeps it until the new version is known to start).
    bool keep_previous = false;
    SwapFault fault;
};

enum class SwapOutcome {
    swapped,          // `folder` holds the replacement; the previous tree is gone, or kept when asked
    cannot_exchange,  // this file system has no atomic exchange; nothing changed
};

// Replaces the folder `folder` with the folder `replacement`, which sits
// beside it in the same parent folder, with no moment at which `folder` is
// missing or partly written: the replacement is flushed, the two trade
// names in one atomic exchange (renameat2 RENAME_EXCHANGE on Linux,
// renamex_np RENAME_SWAP on macOS), the parent is flushed, and only then is
// the previous tree, now under the replacement's name, removed by
// `remove_tree` (a failure to remove it is ignored; it is a leftover for
// the caller to clear).
//
// On failure `folder` holds what it held before and `replacement` the new
// tree, except when even the exchange back after a failed flush failed,
// which the error says: then `folder` holds the new tree and `replacement`
// the previous one. Either way a crash at any point leaves `folder` whole,
// the previous tree or the new one.
Result<SwapOutcome> swap_folder(const fs::path& folder, const fs::path& replacement, const SwapOptions& options = {});

// Exchanges the existing folders `a` and `b`, which sit in one folder,
// once, as `swap_folder` would: true when done, false when this file system
// cannot exchange (what makes `swap_folder` answer `cannot_exchange`).
// `fault` answers for the `exchange` step as in a swap. Asked of two empty
// probes, it tells before a swap whether the swap can be made.
Result<bool> can_exchange(const fs::path& a, const fs::path& b, const SwapFault& fault = {});

// Which folder a path names, kept across renames: after a failed swap,
// whether `folder` is now the former replacement.
struct FolderId {
    unsigned long long device = 0;
    unsigned long long inode = 0;
    friend bool operator==(const FolderId&, const FolderId&) = default;
};

// The id of what `path` names; a link is not followed.
Result<FolderId> folder_id(const fs::path& path);

// Creates `path` as a new, empty folder of this user with mode 0755,
// whatever the umask: fails when anything of that name exists (a link
// included), or when what was created is not a real folder owned by this
// user.
Result<void> create_new_folder(const fs::path& path);

}  // namespace tw::os
