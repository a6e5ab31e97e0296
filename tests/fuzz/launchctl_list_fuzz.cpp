// Any bytes as `launchctl list` output: the parser must never crash, and a
// line it takes as the running service must really be one.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "bridge/contract.h"
#include "bridge/service_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto& label = tw::bridge::bridge_service_label;
    const auto pid = tw::bridge::launchctl_list_pid(text, label);
    if (!pid) return 0;
    // Running needs the label somewhere, and prefixing a loaded-only line
    // must not change the answer.
    if (text.find(label) == std::string_view::npos) std::abort();
    if (tw::bridge::launchctl_list_pid("-\t0\t" + label + "\n" + std::string(text), label) != pid) std::abort();
    return 0;
}
