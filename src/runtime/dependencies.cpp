#include "runtime/dependencies.h"

#include <chrono>
#include <string>

#include "os/files.h"
#include "os/utf8.h"
#include "runtime/fs_query.h"
#include "runtime/locations.h"

namespace tw::runtime {
namespace {

// A cold npm cache on a slow network takes minutes; a run that takes longer
// than this is stuck, and it would hold the command handler forever.
constexpr std::chrono::minutes npm_time_limit{10};

// The first fixed location that holds a file, else the bare name for the
// search path.
std::string npm_program(const os::Platform& platform) {
    if (auto npm = os::first_regular_file(platform.npm_candidates)) return npm->string();
    return "npm";
}

}  // namespace

std::string npm_failure_message(const os::ProcessOutput& output) {
    std::string message = "npm install failed: " + os::to_valid_utf8(output.err) + os::to_valid_utf8(output.out);
    if (output.timed_out)
        message += "npm install did not finish within " + std::to_string(npm_time_limit.count()) + " minutes";
    return message;
}

bool ensure_deps(const os::Platform& platform, const fs::path& bridge_dir, const LogFn& log) {
    if (!exists_following_links(bridge_dir / "package.json")) return true;
    // Any kind of entry counts, a link or even a file: whoever put it there
    // looks after the dependencies.
    if (exists_following_links(bridge_dir / "node_modules")) return true;

    const std::string shown = display_form(bridge_dir);
    log("info", "Installing dependencies in " + shown + "...");

    os::ProcessOptions options;
    options.program = npm_program(platform);
    options.args = {"install", "--no-audit", "--no-fund", "--silent"};
    options.working_dir = bridge_dir;
    options.env = platform.env;
    options.search_path = platform.env.get("PATH").value_or("");
    options.timeout = npm_time_limit;

    const auto run = os::run_process(options);
    if (!run) {
        log("error", "Failed to run npm install: " + run.error());
        return false;
    }
    if (!run->success()) {
        log("error", npm_failure_message(*run));
        return false;
    }
    log("info", "Dependencies installed in " + shown);
    return true;
}

}  // namespace tw::runtime
