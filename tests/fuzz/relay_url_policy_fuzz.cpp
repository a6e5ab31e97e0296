// Any bytes as a relay URL: always a verdict with its matching message, and
// a URL with credentials before the first "/" of the authority never passes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "config/relay_url_policy.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view url(reinterpret_cast<const char*>(data), size);
    const auto verdict = tw::config::relay_url_policy(url);
    const bool consistent =
        (verdict.status == "pass" && verdict.message == "Secure remote Relay URL is accepted.") ||
        (verdict.status == "warn" && verdict.message == "Use a secure wss:// Relay URL for remote connections.") ||
        (verdict.status == "fail" && verdict.message == "Relay URL is invalid or contains unsupported credentials.");
    if (!consistent) std::abort();
    if (verdict.status != "fail") {
        const size_t scheme_end = url.find("://");
        if (scheme_end == std::string_view::npos) std::abort();
        const std::string_view rest = url.substr(scheme_end + 3);
        if (rest.substr(0, rest.find('/')).find('@') != std::string_view::npos) std::abort();
    }
    return 0;
}
