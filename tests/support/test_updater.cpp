/*
 * Builds an updater setup from a JSON file whose name comes from an environment variable. Callers
 * must tell three results apart: success with an empty optional, success with a filled setup, and
 * a failure whose text, for bad JSON or a bad member, starts with the file's name.
 */
#include "test_updater.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "os/files.h"
#include "os/json.h"

namespace tw::test {

Result<std::optional<updates::UpdaterSetup>> test_updater_from_environment() {
    const char* file = std::getenv(test_updater_variable);
    // Only an unset variable ends here; one set to an empty string is still used as a file name.
    if (!file) return std::optional<updates::UpdaterSetup>();
    const std::string text = TW_TRY(os::read_file(file));
    const Json json = parse_outside_json<Json>(text);
    if (json.is_discarded()) return fail(std::string(file) + " is not JSON");
    // A member that is missing or of another type throws; that is the
    // test's mistake, said here with the member's name.
    try {
        updates::UpdaterSetup setup;
        setup.settings.endpoints = json.at("endpoints").get<std::vector<std::string>>();
        setup.settings.pubkey = json.at("pubkey").get<std::string>();
        setup.environment.current_version = json.at("current_version").get<std::string>();
        // Comes from the build, so the file cannot choose another platform.
        setup.environment.target = updates::build_target();
        setup.environment.executable = json.at("executable").get<std::string>();
        setup.environment.ca_file = json.at("ca_file").get<std::string>();
        setup.environment.confirm_wait = std::chrono::seconds(json.at("confirm_seconds").get<int>());
        return std::optional<updates::UpdaterSetup>(std::move(setup));
    } catch (const Json::exception& error) {
        return fail(std::string(file) + ": " + error.what());
    }
}

}  // namespace tw::test
