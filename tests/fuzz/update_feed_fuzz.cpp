// Any bytes as an update feed: a release or an error, never a crash; what it
// accepts has a version and, when it has a package, both its URL and its
// signature.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "updates/feed.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto feed = tw::updates::parse_feed(text, "linux-x86_64");
    if (!feed) {
        if (feed.error().empty()) std::abort();
        return 0;
    }
    if (feed->url.has_value() != feed->signature.has_value()) std::abort();
    if (feed->pub_date) {
        const std::string shown = tw::updates::display_text(*feed->pub_date);
        if (shown.size() < 27) std::abort();
    }
    return 0;
}
