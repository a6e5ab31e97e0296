#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace tw::updates {

// The updater's build-time settings; the program never changes them.
struct Settings {
    // Feed addresses, asked in order. Each must be https://.
    std::vector<std::string> endpoints;
    // The standard Base64 of the two-line minisign public key file.
    std::string pubkey;
    // Installer mode of Windows builds; recorded, without effect here.
    std::string windows_install_mode;
    // The period of the host's own update check (shell/update_schedule.h);
    // zero turns it off. Whole seconds in a build (TW_UPDATE_CHECK_INTERVAL);
    // a test's updater checks several times a second.
    std::chrono::milliseconds check_interval = std::chrono::seconds(86400);
};

// The values this build was configured with (CMake cache variables
// TW_UPDATE_ENDPOINTS, TW_UPDATE_PUBKEY, TW_UPDATE_WINDOWS_INSTALL_MODE,
// TW_UPDATE_CHECK_INTERVAL).
Settings build_settings();

// The version of this build (the project version).
std::string build_version();

// A CA file that replaces the system's trust store for update downloads,
// from TW_UPDATE_TEST_CA_FILE; empty in every release build. It exists so
// that a loopback feed with a throwaway CA can be tried end to end.
std::string build_test_ca_file();

}  // namespace tw::updates
