#pragma once

#include <optional>

#include "os/result.h"
#include "updates/updater.h"

namespace tw::test {

// Names a test's updater file, JSON: endpoints, pubkey, current_version,
// executable, ca_file, confirm_seconds. An update's restart starts the new
// copy with the same environment, so the copy it hands over to reads the
// same file.
inline constexpr char test_updater_variable[] = "TW_TEST_UPDATER_SETUP";

// The updater the file named by TW_TEST_UPDATER_SETUP describes, to replace
// the build's: a loopback feed with the test's key and CA. Nothing when the
// variable is unset.
Result<std::optional<updates::UpdaterSetup>> test_updater_from_environment();

}  // namespace tw::test
