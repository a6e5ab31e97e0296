#pragma once

// The development stand-ins from dev/ as the service tests run them: the
// bridge and relay by Node.js, the stand-in launchctl on PATH.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>

#include "bridge/contract.h"
#include "os/environment.h"
#include "os/files.h"
#include "os/process.h"

namespace tw::test::standin {

namespace fs = std::filesystem;

inline const fs::path dir = TW_STANDIN_DIR;
inline const fs::path bridge_source = dir / "components" / "tidewharf-bridge";
inline const fs::path relay_source = dir / "components" / "relay";
inline const fs::path bin = dir / "bin";

// Node.js where the host looks for it, else on this process's PATH.
inline std::optional<fs::path> find_node() {
    if (auto node = os::first_regular_file(os::default_node_candidates())) return node;
    const char* path = std::getenv("PATH");
    return os::find_on_path("node", path ? path : "");
}

// What the stand-in launchctl lists for the bridge's service under `env`:
// its pid, or nothing when it is not running.
inline std::optional<int> launchctl_pid(const os::Environment& env) {
    os::ProcessOptions list;
    list.program = (bin / "launchctl").string();
    list.args = {"list"};
    list.env = env;
    const auto output = os::run_process(list);
    if (!output || !output->success()) return std::nullopt;
    std::istringstream lines(output->out);
    for (std::string line; std::getline(lines, line);) {
        if (!line.ends_with("\t" + bridge::bridge_service_label)) continue;
        const std::string shown = line.substr(0, line.find('\t'));
        if (shown.find_first_not_of("0123456789") == std::string::npos) return std::stoi(shown);
    }
    return std::nullopt;
}

// The bridge's own stop, run by `node` from the bridge folder `bridge`.
inline void stop_bridge(const fs::path& node, const fs::path& bridge, const os::Environment& env) {
    os::ProcessOptions stop;
    stop.program = node.string();
    stop.args = {(bridge / "bin" / "tidewharf.js").string(), "stop"};
    stop.env = env;
    stop.timeout = std::chrono::seconds(20);
    (void)os::run_process(stop);
}

}  // namespace tw::test::standin
