// Runs one runtime refresh and, when it succeeds, the removal of the old
// copy it left (`remove_refresh_leftovers`), as the application does, and
// kills itself (SIGKILL) just before the named step, as a crash or a power
// cut would stop it. Optionally another step fails first, to reach the
// steps that only run after a failure. With --pause it stops there instead:
// it prints "paused at STEP" and goes on once its standard input closes, so
// that a test can act while a refresh is under way in another process. With
// --in-cleanup it stops at the step only in the removal after the refresh.
//
//   refresh_crash [--pause] [--in-cleanup] --can-exchange|--cannot-exchange CONFIG_DIR EXECUTABLE STEP
//                 [FAIL_STEP]
//
// --cannot-exchange acts as a file system without an atomic exchange, so
// that the refresh falls back to two renames. EXECUTABLE is where the host's executable would be; the packaged copy is
// looked for beside it. Exits 0 when the refresh succeeds without being
// killed, 1 when it fails, 2 on bad arguments.
#include <csignal>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "../support/piped_child.h"
#include "os/platform.h"
#include "runtime/refresh.h"
#include "runtime/refresh_faults.h"

using namespace tw;
using runtime::RefreshStep;

int main(int argc, char** argv) {
    char** args = argv + 1;
    int count = argc - 1;
    const auto flag = [&](std::string_view name) {
        if (count == 0 || args[0] != name) return false;
        ++args;
        --count;
        return true;
    };
    const bool pause = flag("--pause");
    const bool in_cleanup = flag("--in-cleanup");
    const std::string_view mode = count > 0 ? args[0] : "";
    if ((count != 4 && count != 5) || (mode != "--can-exchange" && mode != "--cannot-exchange")) {
        std::cerr << "usage: refresh_crash [--pause] [--in-cleanup] --can-exchange|--cannot-exchange CONFIG_DIR "
                     "EXECUTABLE STEP [FAIL_STEP]\n";
        return 2;
    }
    const bool can_exchange = mode == "--can-exchange";
    const std::optional<RefreshStep> stop_at = runtime::refresh_step_named(args[3]);
    const std::optional<RefreshStep> fail_at = count == 5 ? runtime::refresh_step_named(args[4]) : std::nullopt;
    if (!stop_at || (count == 5 && !fail_at)) {
        std::cerr << "refresh_crash: unknown step\n";
        return 2;
    }

    bool stopping = !in_cleanup;
    runtime::set_refresh_fault_hook([&](RefreshStep step) -> std::error_code {
        if (step == stop_at && stopping && pause) test::pause_until_input_closes("paused at " + std::string(args[3]));
        if (step == stop_at && stopping && !pause) std::raise(SIGKILL);
        if (step == fail_at) return std::make_error_code(std::errc::io_error);
        if (step == RefreshStep::exchange && !can_exchange) return std::make_error_code(std::errc::invalid_argument);
        return {};
    });
    os::Platform platform;
    platform.config_dir = args[1];
    platform.executable = args[2];
    const auto refreshed = runtime::refresh_runtime_from_bundle(platform, false);
    if (!refreshed) {
        std::cerr << refreshed.error() << "\n";
        return 1;
    }
    stopping = true;
    runtime::remove_refresh_leftovers(platform);
    return 0;
}
