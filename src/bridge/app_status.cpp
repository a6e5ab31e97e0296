/*
 * Turns an AppStatus into the JSON object for the page. Every key is written each time: pairing
 * fields without a value become null instead of being left out, so the page can tell them from
 * text.
 */
#include "bridge/app_status.h"

namespace tw::bridge {
namespace {

Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

}  // namespace

Json to_json(const AppStatus& status) {
    Json out = Json::object();
    out["state"] = status.state;
    out["relay_mode"] = status.relay_mode;
    out["relay"] = status.relay;
    out["bridge"] = status.bridge;
    out["network"] = status.network;
    out["relay_url"] = status.relay_url;
    out["pairing_payload"] = optional_text(status.pairing_payload);
    out["pairing_code"] = optional_text(status.pairing_code);
    out["phone_connected"] = status.phone_connected;
    return out;
}

}  // namespace tw::bridge
