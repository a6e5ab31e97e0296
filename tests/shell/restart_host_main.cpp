// hostctl with the updater of a test (support/test_updater.h) in place of
// this build's, given to its start-up. A restart starts the same program with
// the same environment, so the copy it hands over to reads the same file.
#include <cstdlib>
#include <iostream>
#include <optional>

#include "driver.h"
#include "support/test_updater.h"

namespace {

// A file that cannot be read ends the program with status 2.
std::optional<tw::updates::UpdaterSetup> test_updater_setup() {
    auto setup = tw::test::test_updater_from_environment();
    if (!setup) {
        std::cerr << "restart_host: " << setup.error() << '\n';
        std::exit(2);
    }
    return std::move(*setup);
}

}  // namespace

int main(int argc, char** argv) { return tw::hostctl::run_hostctl(argc, argv, test_updater_setup()); }
