// The application with the updater of a test (support/test_updater.h) in
// place of this build's: a loopback feed, with the test's key and CA.
#include <iostream>

#include "app_main.h"
#include "support/test_updater.h"

int main(int argc, char** argv) {
    auto setup = tw::test::test_updater_from_environment();
    if (!setup) {
        std::cerr << "tidewharf-host: " << setup.error() << '\n';
        return 2;
    }
    tw::shell::RunOptions run_options;
    run_options.updater = std::move(*setup);
    return tw::app_main(argc, argv, std::move(run_options));
}
