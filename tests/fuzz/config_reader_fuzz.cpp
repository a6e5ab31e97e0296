// Any bytes as a configuration file: the reader must never crash, and what
// it accepts must survive a save and a reload unchanged.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "config/app_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto config = tw::config::parse_file_text(text);
    if (!config) return 0;
    auto again = tw::config::parse_file_text(tw::config::to_file_text(*config));
    if (!again || !(*again == *config)) std::abort();
    return 0;
}
