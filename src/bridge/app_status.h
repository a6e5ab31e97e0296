#pragma once

#include <optional>
#include <string>

#include "os/json.h"

namespace tw::bridge {

// What the page is told about the bridge: the answer of `get_status` and
// the payload of "status-changed". Members in the order the page gets them.
struct AppStatus {
    std::string state = "stopped";  // "stopped", "waiting_for_connection" or "connected"
    std::string relay_mode = "remote";
    std::string relay = "external";  // "connected" while the running bridge reports its relay
    std::string bridge = "stopped";  // "running" or "stopped"
    std::string network;
    std::string relay_url;
    std::optional<std::string> pairing_payload;  // JSON text
    std::optional<std::string> pairing_code;
    bool phone_connected = false;

    bool operator==(const AppStatus&) const = default;
};

Json to_json(const AppStatus& status);

}  // namespace tw::bridge
