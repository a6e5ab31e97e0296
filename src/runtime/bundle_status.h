#pragma once

#include <optional>
#include <string>

#include "os/json.h"
#include "os/platform.h"
#include "runtime/manifest.h"

namespace tw::runtime {

// How the runtime copy stands against the packaged one. At most one of
// `runtime_current` and `refresh_available` is true, and `refresh_deferred`
// implies `refresh_available`.
struct RuntimeBundleStatus {
    std::optional<BundleManifest> bundled_manifest;
    std::optional<BundleManifest> runtime_manifest;
    bool runtime_current = false;
    bool refresh_available = false;
    bool refresh_deferred = false;
    std::string bundled_path;
    std::string runtime_path;
    std::string message;
};

// Compares the two manifests. `processes_running` says whether the bridge or
// relay runs now; the caller decides what counts. A refresh that is due then
// waits for the host's next start-up.
RuntimeBundleStatus runtime_bundle_status(const os::Platform& platform, bool processes_running);

// The record as the page receives it: snake_case keys in member order.
Json to_json(const RuntimeBundleStatus& status);

}  // namespace tw::runtime
