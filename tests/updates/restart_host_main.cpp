// hostctl with the updater of a test (support/test_updater.h) in place of
// this build's, set before the first line is read.
#include <cstdlib>
#include <iostream>

#include "driver.h"
#include "support/test_updater.h"

namespace {

void use_test_updater(tw::desktop::HeadlessApp& app) {
    auto setup = tw::test::test_updater_from_environment();
    if (!setup) {
        std::cerr << "restart_host: " << setup.error() << '\n';
        std::exit(2);
    }
    if (*setup) app.states().manage(std::make_shared<tw::updates::UpdaterSetup>(std::move(**setup)));
}

}  // namespace

int main(int argc, char** argv) { return tw::hostctl::run_hostctl(argc, argv, use_test_updater); }
