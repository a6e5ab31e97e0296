#pragma once

#include <span>
#include <string_view>

namespace tw::desktop {

// One file of the page, embedded into the executable at build time.
struct Asset {
    std::string_view path;  // relative to the page's root, e.g. "index.html"
    std::string_view mime_type;
    std::string_view bytes;
};

// Every embedded file, sorted by path.
std::span<const Asset> embedded_assets();

// The file at `path` (no leading slash), or null.
const Asset* find_asset(std::string_view path);

}  // namespace tw::desktop
