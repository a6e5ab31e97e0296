/*
 * Derives the service label and the state directory that the host and the bridge must agree on.
 */
#include "bridge/contract.h"

namespace tw::bridge {

std::string service_label(std::string_view app_id) {
    // "io.tidewharf.Host" keeps "io.tidewharf." and gives "io.tidewharf.bridge"; without a dot the
    // result is "bridge".
    const size_t dot = app_id.rfind('.');
    const std::string_view stem = dot == std::string_view::npos ? std::string_view() : app_id.substr(0, dot + 1);
    return std::string(stem) + "bridge";
}

fs::path mac_bridge_state_dir(const os::Platform& platform) {
    if (auto dir = platform.env.get("TIDEWHARF_DEVICE_STATE_DIR")) return fs::path(*dir);
    if (platform.home) return *platform.home / ".tidewharf";
    return ".tidewharf";
}

}  // namespace tw::bridge
