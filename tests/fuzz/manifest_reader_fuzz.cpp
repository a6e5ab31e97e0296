// Any bytes as a bundle manifest: the reader must never crash, and what it
// accepts must read back unchanged from the JSON the page is sent.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "runtime/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto manifest = tw::runtime::parse_bundle_manifest(text);
    if (!manifest) return 0;
    const auto again = tw::runtime::parse_bundle_manifest(tw::to_json_text(tw::runtime::to_json(*manifest)));
    if (!again || !(*again == *manifest) || !tw::runtime::manifests_match(*again, *manifest)) std::abort();
    return 0;
}
