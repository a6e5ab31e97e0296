/*
 * Tests a configured bridge folder from the general to the particular, so that the error names the
 * first thing wrong.
 */
#include "runtime/bridge_folder.h"

#include <system_error>

#include "runtime/fs_query.h"
#include "runtime/locations.h"

namespace tw::runtime {

std::optional<std::string> custom_bridge_path(const std::optional<std::string>& bridge_path) {
    if (!bridge_path || bridge_path->empty()) return std::nullopt;
    return bridge_path;
}

Result<fs::path> checked_bridge_folder(const std::string& bridge_path) {
    const fs::path folder(bridge_path);
    const std::string named = "Bridge path \"" + display_form(folder) + "\" ";
    if (!folder.is_absolute()) return fail(named + "is not an absolute path.");
    std::error_code ec;
    // The `ec` overload reports a failed query as false instead of throwing. The second query only
    // picks the message: a plain file gets "is not a folder", a dangling link "does not exist".
    if (!fs::is_directory(folder, ec)) {
        if (!exists_following_links(folder)) return fail(named + "does not exist.");
        return fail(named + "is not a folder.");
    }
    if (!exists_following_links(folder / "bin" / "tidewharf.js")) return fail(named + "has no bin/tidewharf.js.");
    return folder;
}

}  // namespace tw::runtime
