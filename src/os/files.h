#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "os/result.h"

namespace tw::os {

namespace fs = std::filesystem;

// The whole file as bytes.
Result<std::string> read_file(const fs::path& path);

// Replaces `path` with `contents` so that readers see either the old file or
// the new one, never a torn mix: the bytes go to a new file in the same
// folder, are flushed to disk, and the new file is renamed over the old.
// On failure the old file is left as it was and the temporary is removed.
Result<void> write_file_atomically(const fs::path& path, std::string_view contents);

}  // namespace tw::os
