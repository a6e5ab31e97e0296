#include "desktop/page_policy.h"

namespace tw::desktop {

// The build reads the colour from the page's stylesheet.
const std::string_view page_background = "#" TW_PAGE_BACKGROUND_HEX;

bool is_own_page(std::string_view uri) { return uri.starts_with(page_root); }

std::string asset_path_of(std::string_view uri) {
    std::string_view path = uri.substr(page_root.size());
    path = path.substr(0, path.find_first_of("?#"));
    return std::string(path.empty() ? page_entry : path);
}

}  // namespace tw::desktop
