#include "bridge/contract.h"

namespace tw::bridge {

fs::path mac_bridge_state_dir(const os::Platform& platform) {
    if (auto dir = platform.env.get("TIDEWHARF_DEVICE_STATE_DIR")) return fs::path(*dir);
    if (platform.home) return *platform.home / ".tidewharf";
    return ".tidewharf";
}

}  // namespace tw::bridge
