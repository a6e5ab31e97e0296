/*
 * Collects the folders, files and Node.js version the host works with into one record, and turns
 * that record into JSON. Paths are joined, compared and tested as file system paths and put in
 * display form only for storing. An unknown working directory or Node.js version becomes the word
 * "unknown" rather than an error, so the page still gets the other facts.
 */
#include "diagnostics/debug_paths.h"

#include "config/config_store.h"
#include "os/process.h"
#include "os/utf8.h"
#include "runtime/fs_query.h"
#include "runtime/locations.h"

namespace tw::diagnostics {

Json to_json(const DebugInfo& info) {
    Json out = Json::object();
    out["cwd"] = info.cwd;
    out["repo_root"] = info.repo_root;
    out["relay_dir"] = info.relay_dir;
    out["relay_server_exists"] = info.relay_server_exists;
    out["bridge_dir"] = info.bridge_dir;
    out["bridge_bin_exists"] = info.bridge_bin_exists;
    out["config_path"] = info.config_path;
    out["config_exists"] = info.config_exists;
    out["node_version"] = info.node_version;
    out["bridge_dir_custom"] = info.bridge_dir_custom;
    return out;
}

std::string node_version(const os::Platform& platform, std::chrono::milliseconds time_limit) {
    os::ProcessOptions options;
    options.program = "node";
    options.args = {"-e", "console.log(process.version)"};
    options.env = platform.env;
    options.search_path = platform.env.get("PATH").value_or("");
    options.timeout = time_limit;
    const auto output = os::run_process(options);
    // A failed start and a timeout give "unknown"; any other output is passed on as it is, for the
    // caller to judge by its form.
    if (!output || output->timed_out) return "unknown";
    // Made valid UTF-8 because the text ends up in JSON; the trimming takes off the line break
    // that console.log adds.
    return os::trim_whitespace(os::to_valid_utf8(output->out));
}

DebugInfo debug_paths(const os::Platform& platform, const fs::path& repo_root,
                      const std::optional<fs::path>& bridge_dir_in_use) {
    DebugInfo info;
    info.cwd = platform.current_dir.empty() ? "unknown" : runtime::display_form(platform.current_dir);
    const fs::path relay_dir = repo_root / "relay";
    const fs::path runtime_bridge_dir = repo_root / runtime::bridge_component;
    const fs::path bridge_dir = bridge_dir_in_use.value_or(runtime_bridge_dir);
    // The paths are compared as written, without touching the disk, so another spelling of the
    // root's own folder counts as custom. Without a given folder both sides are equal and the flag
    // is false.
    info.bridge_dir_custom = bridge_dir != runtime_bridge_dir;
    // Blocks the calling thread until node has answered or the default time limit has passed.
    info.node_version = node_version(platform);
    info.repo_root = runtime::display_form(repo_root);
    info.relay_dir = runtime::display_form(relay_dir);
    info.relay_server_exists = runtime::exists_following_links(relay_dir / "server.js");
    info.bridge_dir = runtime::display_form(bridge_dir);
    info.bridge_bin_exists = runtime::exists_following_links(bridge_dir / "bin" / "tidewharf.js");
    info.config_path = runtime::display_form(config::config_path(platform));
    info.config_exists = runtime::exists_following_links(config::config_path(platform));
    return info;
}

}  // namespace tw::diagnostics
