// Installs a package and kills itself (SIGKILL) just before the named step
// of the folder swap, as a crash or a power cut would stop it. Optionally
// another step fails first, to reach the steps that only run after a
// failure.
//
//   install_crash PACKAGE EXECUTABLE KILL_STEP [FAIL_STEP]
//
// PACKAGE is a tar.gz file, EXECUTABLE the installed application's. Exits 0
// when the install ends without reaching KILL_STEP, 1 when it fails before,
// 2 on bad arguments.
#include <csignal>
#include <cerrno>
#include <iostream>
#include <optional>

#include "os/files.h"
#include "os/folder_swap.h"
#include "updates/install.h"

using namespace tw;
using os::SwapStep;

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) {
        std::cerr << "usage: install_crash PACKAGE EXECUTABLE KILL_STEP [FAIL_STEP]\n";
        return 2;
    }
    const std::optional<SwapStep> kill_at = os::swap_step_named(argv[3]);
    const std::optional<SwapStep> fail_at = argc == 5 ? os::swap_step_named(argv[4]) : std::nullopt;
    if (!kill_at || (argc == 5 && !fail_at)) {
        std::cerr << "install_crash: unknown step\n";
        return 2;
    }
    const auto package = os::read_file(argv[1]);
    if (!package) {
        std::cerr << package.error() << "\n";
        return 2;
    }

    updates::InstallHooks hooks;
    hooks.swap_fault = [&](SwapStep step) {
        if (step == kill_at) std::raise(SIGKILL);
        return step == fail_at ? EIO : 0;
    };
    const auto installed = updates::install_package(*package, argv[2], hooks);
    if (!installed) {
        std::cerr << installed.error() << "\n";
        return 1;
    }
    return 0;
}
