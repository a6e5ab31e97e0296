// Installs a package and kills itself (SIGKILL) just before the named step
// of the folder swap, as a crash or a power cut would stop it. Optionally
// another step fails first, to reach the steps that only run after a
// failure. With --pause it stops there instead: it prints "paused at STEP"
// and goes on once its standard input closes, so that a test can act while
// an install is under way in another process.
//
//   install_crash [--pause] PACKAGE EXECUTABLE STEP [FAIL_STEP]
//
// PACKAGE is a tar.gz file, EXECUTABLE the installed application's. Exits 0
// when the install succeeds without being killed, 1 when it fails, 2 on bad
// arguments.
#include <csignal>
#include <cerrno>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "../support/piped_child.h"
#include "os/files.h"
#include "os/folder_swap.h"
#include "updates/install.h"

using namespace tw;
using os::SwapStep;

int main(int argc, char** argv) {
    const bool pause = argc > 1 && std::string_view(argv[1]) == "--pause";
    char** const args = argv + (pause ? 2 : 1);
    const int count = argc - (pause ? 2 : 1);
    if (count != 3 && count != 4) {
        std::cerr << "usage: install_crash [--pause] PACKAGE EXECUTABLE STEP [FAIL_STEP]\n";
        return 2;
    }
    const std::optional<SwapStep> stop_at = os::swap_step_named(args[2]);
    const std::optional<SwapStep> fail_at = count == 4 ? os::swap_step_named(args[3]) : std::nullopt;
    if (!stop_at || (count == 4 && !fail_at)) {
        std::cerr << "install_crash: unknown step\n";
        return 2;
    }
    const auto package = os::read_file(args[0]);
    if (!package) {
        std::cerr << package.error() << "\n";
        return 2;
    }

    updates::InstallHooks hooks;
    hooks.swap_fault = [&](SwapStep step) {
        if (step == stop_at && pause) test::pause_until_input_closes("paused at " + std::string(args[2]));
        if (step == stop_at && !pause) std::raise(SIGKILL);
        return step == fail_at ? EIO : 0;
    };
    const auto installed = updates::install_package(*package, args[1], hooks);
    if (!installed) {
        std::cerr << installed.error() << "\n";
        return 1;
    }
    return 0;
}
