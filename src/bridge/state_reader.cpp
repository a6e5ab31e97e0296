/*
 * Builds the status shown to the page from the bridge's three state files and the answer to
 * whether its service runs. Each file is read and parsed by itself, and an unreadable or malformed
 * one becomes JSON null. Member lookups on null find nothing, so a bad file only leaves its part
 * of the status at the defaults. The service check outranks the files, which may be left over from
 * an earlier run.
 */
#include "bridge/state_reader.h"

#include <limits>
#include <optional>

#include "bridge/contract.h"
#include "bridge/service_check.h"
#include "os/files.h"
#include "os/json.h"
#include "os/utf8.h"

namespace tw::bridge {
namespace {

// The member `key` of `value`, or null when `value` is not an object or has
// no such member.
const StateJson* member(const StateJson& value, const char* key) {
    if (!value.is_object()) return nullptr;
    const auto it = value.find(key);
    // The pointer refers into `value`, so it must not outlive that object.
    return it == value.end() ? nullptr : &*it;
}

bool is_string(const StateJson* value, std::string_view expected) {
    return value && value->is_string() && value->get_ref<const std::string&>() == expected;
}

std::optional<int64_t> expiry_of(const StateJson& payload) {
    const StateJson* expires = member(payload, "expiresAt");
    if (!expires) return std::nullopt;
    // The library counts unsigned numbers as integers too; they are left to the next branch, which
    // checks their range before converting.
    if (expires->is_number_integer() && !expires->is_number_unsigned()) return expires->get<int64_t>();
    if (expires->is_number_unsigned()) {
        const auto value = expires->get<uint64_t>();
        if (value <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return static_cast<int64_t>(value);
    }
    // Strings, fractions and numbers above the signed 64-bit maximum end here and count as no
    // expiry.
    return std::nullopt;
}

}  // namespace

StateJson parse_state_text(std::string_view text) {
    // The parser would skip a byte-order mark; the files are plain UTF-8.
    if (text.starts_with("\xEF\xBB\xBF") || !os::is_valid_utf8(text)) return nullptr;
    StateJson value = parse_outside_json<StateJson>(text);
    if (value.is_discarded()) return nullptr;
    return value;
}

StateJson read_state_file(const fs::path& path) {
    auto text = os::read_file(path);
    if (!text) return nullptr;
    return parse_state_text(*text);
}

AppStatus status_from_files(bool running, const StateJson& daemon_config, const StateJson& bridge_status,
                            const StateJson& pairing_session, int64_t now_utc_ms) {
    AppStatus status;
    if (const StateJson* url = member(daemon_config, "relayUrl"); url && url->is_string())
        status.relay_url = url->get<std::string>();

    // A "connected" left in the file by a stopped bridge is ignored, and the phone flag below
    // depends on this result in turn.
    const bool relay_connected = running && is_string(member(bridge_status, "connectionStatus"), "connected");
    const StateJson* phone_flag = member(bridge_status, "phone_connected");
    const bool phone = relay_connected && phone_flag && phone_flag->is_boolean() && phone_flag->get<bool>();

    const StateJson* payload = member(pairing_session, "pairingPayload");
    const auto expiry = payload ? expiry_of(*payload) : std::nullopt;
    // The comparison is strict: a payload expiring at 1000 is already stale when the clock reads
    // 1000. One without a usable expiry is never fresh.
    const bool fresh = expiry && *expiry > now_utc_ms;

    // With the service running, the relay connected and no phone, the state is
    // "waiting_for_connection" while `relay` is "connected".
    status.state = phone ? "connected" : running ? "waiting_for_connection" : "stopped";
    status.relay = relay_connected ? "connected" : "external";
    status.bridge = running ? "running" : "stopped";
    status.phone_connected = phone;
    // `fresh` implies that `payload` is not null, which the dereference below relies on.
    if (running && fresh) {
        // Compact output; the replace handler substitutes invalid UTF-8 where the default would
        // throw.
        status.pairing_payload = payload->dump(-1, ' ', false, StateJson::error_handler_t::replace);
        if (const StateJson* code = member(pairing_session, "pairingCode"); code && code->is_string())
            status.pairing_code = code->get<std::string>();
    }
    return status;
}

AppStatus mac_bridge_status(const os::Platform& platform) {
    return mac_bridge_status(platform, mac_bridge_service_running(platform));
}

// For callers that already know whether the service runs: this overload starts no launchctl.
AppStatus mac_bridge_status(const os::Platform& platform, bool running) {
    const fs::path dir = mac_bridge_state_dir(platform);
    return status_from_files(running, read_state_file(dir / daemon_config_file),
                             read_state_file(dir / bridge_status_file), read_state_file(dir / pairing_session_file),
                             platform.clock->now_utc_ms());
}

}  // namespace tw::bridge
