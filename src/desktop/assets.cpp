/*
 * Finds an embedded page file by scanning the list for an exactly equal path.
 */
#include "desktop/assets.h"

namespace tw::desktop {

const Asset* find_asset(std::string_view path) {
    for (const auto& asset : embedded_assets()) {
        if (asset.path == path) return &asset;
    }
    return nullptr;
}

}  // namespace tw::desktop
