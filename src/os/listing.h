#pragma once

#include <dirent.h>

#include <memory>

namespace tw::os {

// A folder's listing (a directory stream), closed when this goes.
struct CloseListing {
    void operator()(DIR* listing) const { ::closedir(listing); }
};
using Listing = std::unique_ptr<DIR, CloseListing>;

}  // namespace tw::os
