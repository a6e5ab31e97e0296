// hostctl with the updater of a test: the file named by
// TW_TEST_UPDATER_SETUP (JSON: endpoints, pubkey, current_version,
// executable, ca_file, confirm_seconds) replaces this build's updater. A
// restart starts the same program with the same environment, so the copy it
// hands over to reads the same file.
#include <cstdlib>
#include <iostream>
#include <optional>

#include "driver.h"
#include "os/files.h"
#include "os/json.h"
#include "updates/updater.h"

namespace {

// The updater TW_TEST_UPDATER_SETUP names, nothing without it; a file that
// cannot be read ends the program with status 2.
std::optional<tw::updates::UpdaterSetup> test_updater_setup() {
    const char* file = std::getenv("TW_TEST_UPDATER_SETUP");
    if (!file) return std::nullopt;
    const auto text = tw::os::read_file(file);
    if (!text) {
        std::cerr << "restart_host: " << text.error() << '\n';
        std::exit(2);
    }
    const auto json = tw::Json::parse(*text);
    tw::updates::UpdaterSetup setup;
    setup.settings.endpoints = json["endpoints"].get<std::vector<std::string>>();
    setup.settings.pubkey = json["pubkey"].get<std::string>();
    setup.environment.current_version = json["current_version"].get<std::string>();
    setup.environment.target = tw::updates::build_target();
    setup.environment.executable = json["executable"].get<std::string>();
    setup.environment.ca_file = json["ca_file"].get<std::string>();
    setup.environment.confirm_wait = std::chrono::seconds(json["confirm_seconds"].get<int>());
    return setup;
}

}  // namespace

int main(int argc, char** argv) { return tw::hostctl::run_hostctl(argc, argv, test_updater_setup()); }
