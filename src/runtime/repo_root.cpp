#include "runtime/repo_root.h"

#include <string>
#include <string_view>

#include "os/dev_log.h"
#include "runtime/fs_query.h"
#include "runtime/locations.h"
#include "runtime/manifest.h"
#include "runtime/tree_copy.h"

namespace tw::runtime {
namespace {

// The current directory and its four nearest ancestors: a checkout's tools
// run from a few levels down, never from further away.
constexpr int checkout_search_depth = 5;

// Whether the component is whole in the runtime directory: its entry file
// was already there, or it has just been copied in full.
bool restore_component(const fs::path& entry, const fs::path& from, const fs::path& to,
                       std::string_view warning_prefix) {
    if (exists_following_links(entry)) return true;
    const auto copied = copy_dir_recursive(from, to);
    if (copied) return true;
    os::dev_warning("app_lib", std::string(warning_prefix) + copied.error());
    return false;
}

fs::path repaired_runtime_root(const os::Platform& platform, const fs::path& bundled) {
    fs::path runtime = runtime_root(platform);
    const fs::path manifest = runtime / bundle_manifest_file;
    if (has_component_markers(runtime) && exists_following_links(manifest)) return runtime;

    // Repaired in place, without the refresh's copy-and-rename: this only
    // fills gaps, and components that are present are left untouched.
    const bool relay_whole = restore_component(relay_entry(runtime), bundled / relay_component,
                                               runtime / relay_component, "Failed to copy relay to runtime dir: ");
    const bool bridge_whole = restore_component(bridge_entry(runtime), bundled / bridge_component,
                                                runtime / bridge_component, "Failed to copy bridge to runtime dir: ");
    // The manifest is what makes the runtime directory read as current. After
    // a failed component copy it stays out, so the status check offers a
    // refresh and the refresh copies everything again; a failure to copy
    // the manifest itself has the same outcome and needs no word.
    if (relay_whole && bridge_whole) (void)copy_file_if_exists(bundled / bundle_manifest_file, manifest);
    return runtime;
}

fs::path checkout_root(const fs::path& current_dir) {
    if (current_dir.empty()) return ".";
    std::optional<fs::path> dir = current_dir;
    for (int tested = 0; dir && tested < checkout_search_depth; ++tested, dir = parent_of(*dir))
        if (has_component_markers(*dir)) return *dir;

    fs::path fallback = current_dir;
    for (int up = 0; up < 2; ++up)
        if (auto parent = parent_of(fallback)) fallback = *parent;
    return fallback;
}

}  // namespace

fs::path get_repo_root(const os::Platform& platform) {
    if (const auto bundled = bundled_root_from_exe(platform)) return repaired_runtime_root(platform, *bundled);
    return checkout_root(platform.current_dir);
}

}  // namespace tw::runtime
