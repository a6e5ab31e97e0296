// Runs one runtime refresh and kills itself (SIGKILL) just before the named
// step, as a crash or a power cut would stop it. Optionally another step
// fails first, to reach the steps that only run after a failure.
//
//   refresh_crash --can-exchange|--cannot-exchange CONFIG_DIR EXECUTABLE KILL_STEP [FAIL_STEP]
//
// --cannot-exchange acts as a file system without an atomic exchange, so
// that the refresh falls back to two renames. EXECUTABLE is where the host's executable would be; the packaged copy is
// looked for beside it. Exits 0 when the refresh ends without reaching
// KILL_STEP, 1 when it fails before, 2 on bad arguments.
#include <csignal>
#include <iostream>
#include <optional>
#include <string_view>
#include <system_error>

#include "os/platform.h"
#include "runtime/refresh.h"
#include "runtime/refresh_faults.h"

using namespace tw;
using runtime::RefreshStep;

int main(int argc, char** argv) {
    const std::string_view mode = argc > 1 ? argv[1] : "";
    if ((argc != 5 && argc != 6) || (mode != "--can-exchange" && mode != "--cannot-exchange")) {
        std::cerr << "usage: refresh_crash --can-exchange|--cannot-exchange CONFIG_DIR EXECUTABLE KILL_STEP "
                     "[FAIL_STEP]\n";
        return 2;
    }
    const bool can_exchange = mode == "--can-exchange";
    const std::optional<RefreshStep> kill_at = runtime::refresh_step_named(argv[4]);
    const std::optional<RefreshStep> fail_at = argc == 6 ? runtime::refresh_step_named(argv[5]) : std::nullopt;
    if (!kill_at || (argc == 6 && !fail_at)) {
        std::cerr << "refresh_crash: unknown step\n";
        return 2;
    }

    runtime::set_refresh_fault_hook([&](RefreshStep step) -> std::error_code {
        if (step == kill_at) std::raise(SIGKILL);
        if (step == fail_at) return std::make_error_code(std::errc::io_error);
        if (step == RefreshStep::exchange && !can_exchange) return std::make_error_code(std::errc::invalid_argument);
        return {};
    });
    os::Platform platform;
    platform.config_dir = argv[2];
    platform.executable = argv[3];
    const auto refreshed = runtime::refresh_runtime_from_bundle(platform, false);
    if (!refreshed) {
        std::cerr << refreshed.error() << "\n";
        return 1;
    }
    return 0;
}
