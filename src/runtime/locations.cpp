/*
 * Works out where the component trees lie, from the platform's configuration directory and
 * executable path, and looks for the entry files that mark a tree as complete.
 */
#include "runtime/locations.h"

#include "os/utf8.h"
#include "runtime/fs_query.h"

namespace tw::runtime {

fs::path relay_entry(const fs::path& root) { return root / relay_component / "server.js"; }

fs::path bridge_entry(const fs::path& root) { return root / bridge_component / "bin" / "tidewharf.js"; }

bool has_component_markers(const fs::path& dir) {
    return exists_following_links(relay_entry(dir)) && exists_following_links(bridge_entry(dir));
}

fs::path runtime_root(const os::Platform& platform) {
    // The same `tidewharf-host` folder that holds the configuration file.
    const fs::path base = platform.config_dir.value_or(fs::path("."));
    return base / "tidewharf-host" / "runtime";
}

std::optional<fs::path> bundled_root_from_exe(const os::Platform& platform) {
    // An executable given as a bare name has no parent, so no packaged copy is found.
    const auto exe_dir = parent_of(platform.executable);
    if (!exe_dir) return std::nullopt;
    // For /opt/app/host this tries /opt/app/bundled, then /opt/Resources/bundled. An incomplete
    // first tree does not end the search.
    if (fs::path beside = *exe_dir / "bundled"; has_component_markers(beside)) return beside;
    const auto contents = parent_of(*exe_dir);
    if (!contents) return std::nullopt;
    if (fs::path resources = *contents / "Resources" / "bundled"; has_component_markers(resources)) return resources;
    return std::nullopt;
}

// For showing only: once bytes are replaced, the text may no longer name the same file.
std::string display_form(const fs::path& path) { return os::to_valid_utf8(path.string()); }

}  // namespace tw::runtime
