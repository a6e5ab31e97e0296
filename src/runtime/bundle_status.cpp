/*
 * Reads the packaged and the runtime manifest afresh on each call and turns the comparison into
 * flags, paths and a message for the page. Nothing is copied or refreshed here; the result only
 * says whether a refresh is due and whether it has to wait.
 */
#include "runtime/bundle_status.h"

#include "runtime/locations.h"

namespace tw::runtime {

RuntimeBundleStatus runtime_bundle_status(const os::Platform& platform, bool processes_running) {
    RuntimeBundleStatus status;
    const auto bundled = bundled_root_from_exe(platform);
    const fs::path runtime = runtime_root(platform);
    if (bundled) status.bundled_manifest = read_bundle_manifest(*bundled);
    status.runtime_manifest = read_bundle_manifest(runtime);
    status.bundled_path = bundled ? display_form(*bundled) : "(development mode)";
    status.runtime_path = display_form(runtime);

    // The order of the tests matters: the later branches rely on a packaged manifest being there.
    // A runtime manifest that is missing or unreadable fails the match and so counts as a refresh
    // that is due, not as an error.
    if (!status.bundled_manifest) {
        status.message = "未找到打包组件清单，开发模式下这是正常现象。";
    } else if (status.runtime_manifest && manifests_match(*status.runtime_manifest, *status.bundled_manifest)) {
        status.runtime_current = true;
        status.message = "运行时 Bridge 和 Relay 与打包组件一致。";
    } else if (processes_running) {
        status.refresh_available = true;
        status.refresh_deferred = true;
        status.message = "Restart Host to apply the packaged bridge and relay update.";
    } else {
        status.refresh_available = true;
        status.message = "可以从打包组件刷新运行时 Bridge 和 Relay。";
    }
    return status;
}

Json to_json(const RuntimeBundleStatus& status) {
    // A missing manifest becomes null, so its key is present either way.
    const auto manifest = [](const std::optional<BundleManifest>& m) { return m ? to_json(*m) : Json(nullptr); };
    Json out = Json::object();
    out["bundled_manifest"] = manifest(status.bundled_manifest);
    out["runtime_manifest"] = manifest(status.runtime_manifest);
    out["runtime_current"] = status.runtime_current;
    out["refresh_available"] = status.refresh_available;
    out["refresh_deferred"] = status.refresh_deferred;
    out["bundled_path"] = status.bundled_path;
    out["runtime_path"] = status.runtime_path;
    out["message"] = status.message;
    return out;
}

}  // namespace tw::runtime
