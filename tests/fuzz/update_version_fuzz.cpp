// Any bytes as two versions split at the first newline: parsing never
// crashes, and the ordering is antisymmetric and reflexive.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "updates/version.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const size_t split = text.find('\n');
    const auto a = tw::updates::Version::parse(text.substr(0, split));
    const auto b = tw::updates::Version::parse(split == std::string_view::npos ? "" : text.substr(split + 1));
    if (a && tw::updates::compare(*a, *a) != 0) std::abort();
    if (a && b) {
        const auto ab = tw::updates::compare(*a, *b);
        const auto ba = tw::updates::compare(*b, *a);
        if ((ab < 0) != (ba > 0) || (ab == 0) != (ba == 0)) std::abort();
    }
    return 0;
}
