// Linked into a copy of the application in place of the embedded page: a
// build whose page has no files at all, so its entry is missing and start-up
// must fail before a window shows WebKit's error page.
#include "desktop/assets.h"

namespace tw::desktop {

std::span<const Asset> embedded_assets() { return {}; }

}  // namespace tw::desktop
