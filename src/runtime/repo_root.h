#pragma once

#include <filesystem>

#include "os/platform.h"

namespace tw::runtime {

namespace fs = std::filesystem;

// The component root the bridge runs from; never fails.
//
// With a packaged copy it is always the runtime directory. When that lacks
// an entry file or the manifest, the missing components and the manifest
// are first copied in place from the packaged copy; a failed copy is only a
// developer warning, and starting the bridge later tells the user what is
// missing.
//
// Without one (development mode) it is the nearest of the current directory
// and its four closest ancestors that holds both components, else the
// current directory's grandparent; "." when the current directory is
// unknown.
fs::path get_repo_root(const os::Platform& platform);

}  // namespace tw::runtime
