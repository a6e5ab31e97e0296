/*
 * Runs one bridge action as a Node.js child process and turns its outcome into a Result. The
 * script and Node.js are looked up first, so a missing one gives its own message and starts
 * nothing. The child gets a copy of the host's environment with PATH replaced and, on request, the
 * relay address added.
 */
#include "bridge/command_runner.h"

#include <system_error>

#include "os/files.h"
#include "os/process.h"
#include "os/utf8.h"

namespace tw::bridge {
namespace {

// The cast drops fractions of a second: 120000 ms reads "120 seconds", 1500 ms reads "1 seconds".
std::string describe_time_limit(std::string_view action, std::chrono::milliseconds limit) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
    return "Bridge " + std::string(action) + " did not finish within " + std::to_string(seconds) +
           " seconds and was stopped.";
}

}  // namespace

std::string bridge_search_path(const fs::path& node, const os::Platform& platform) {
    const fs::path home = platform.home.value_or(fs::path());
    std::string inherited = platform.env.get("PATH").value_or("");
    if (!os::is_valid_utf8(inherited)) inherited.clear();
    return node.parent_path().string() + ":/opt/homebrew/bin:/usr/local/bin:" + (home / ".local/bin").string() + ":" +
           (home / ".bun/bin").string() + ":" + inherited;
}

Result<void> mac_bridge_command(const os::Platform& platform, const fs::path& bridge_dir, std::string_view action,
                                const std::optional<std::string>& relay_url, std::chrono::milliseconds time_limit) {
    const fs::path script = bridge_dir / "bin" / "tidewharf.js";
    std::error_code ec;
    // With the error code, a failed lookup counts as a missing script instead of throwing.
    if (!fs::exists(script, ec)) return fail("Bridge runtime is missing from the application bundle.");

    const auto node = os::first_regular_file(platform.node_candidates);
    if (!node) return fail("Node.js is required to run the Bridge. Install Node.js 18 or newer.");

    os::ProcessOptions options;
    options.program = node->string();
    options.args = {script.string(), std::string(action)};
    options.working_dir = bridge_dir;
    options.env = platform.env;
    // Changes only the copy in the options; the platform's own PATH stays as it was.
    options.env->set("PATH", bridge_search_path(*node, platform));
    if (relay_url) options.env->set("TIDEWHARF_RELAY", *relay_url);
    options.timeout = time_limit;

    const auto output = TW_TRY_WITH("Could not run Bridge", os::run_process(options));
    // Tested before the exit status, so a stopped command reports the limit and not whatever it
    // had printed.
    if (output.timed_out) return fail(describe_time_limit(action, time_limit));
    if (!output.success()) return fail(os::trim_whitespace(os::to_valid_utf8(output.err)));
    return {};
}

}  // namespace tw::bridge
