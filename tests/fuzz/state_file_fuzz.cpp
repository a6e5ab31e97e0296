// Any bytes as each of the bridge's three state files: reading never
// crashes, the status is always complete, and a pairing payload shown is
// canonical JSON that reads back to itself.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "bridge/state_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto value = tw::bridge::parse_state_text(text);
    const auto status = tw::bridge::status_from_files(true, value, value, value, 0);
    if (status.state != "stopped" && status.state != "waiting_for_connection" && status.state != "connected")
        std::abort();
    if (status.phone_connected != (status.state == "connected")) std::abort();
    if (status.pairing_payload) {
        const auto again = tw::bridge::parse_state_text(*status.pairing_payload);
        if (again.is_null() && *status.pairing_payload != "null") std::abort();
        if (again.dump() != *status.pairing_payload) std::abort();
    }
    (void)tw::bridge::to_json(status).dump();
    return 0;
}
