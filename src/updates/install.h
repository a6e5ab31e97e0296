#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "os/folder_swap.h"
#include "os/result.h"

namespace tw::updates {

namespace fs = std::filesystem;

// The folder an update replaces: the .app bundle on macOS
// (X.app/Contents/MacOS/exe), elsewhere the folder that holds the
// executable and its bundled/ components.
Result<fs::path> application_folder(const fs::path& executable);

// Unpacks a tar.gz package into `into`, an existing empty folder. Refuses
// absolute names, "..", device files, FIFOs, sockets and sparse files,
// symbolic links whose target leaves the folder, hard links to anything but
// a regular file unpacked before them, set-id bits, and packages whose
// entries add up to more than `max_unpacked_bytes` (each entry's full size
// is counted before it is written). On refusal `into` may hold part of the
// package.
Result<void> unpack_package(std::string_view tar_gz, const fs::path& into,
                            uint64_t max_unpacked_bytes = uint64_t{4} << 30);

struct InstallHooks {
    // Whether this user may change the application folder. The real check
    // (a probe folder created and removed beside it) when empty.
    std::function<Result<void>(const fs::path& app_folder)> check_writable;
    // Stands in for the steps of the folder swap (see os::SwapFault).
    os::SwapFault swap_fault;
    // The random part of the staging folder's name; random when empty.
    std::function<std::string()> name_suffix;
};

// Replaces the application folder that holds `executable` with the
// package's contents. The package is unpacked into a staging folder created
// new beside the application folder, must contain the executable at the
// same place, and is then swapped in by `os::swap_folder`: flushed, one
// atomic exchange with the application folder, the parent flushed, the
// previous version removed. There is no moment at which the application
// folder is missing, and on any failure it is as it was. A file system that
// cannot exchange two folders is refused before anything changes: two
// renames would leave a moment without an application, and nothing outside
// it that could repair that.
Result<void> install_package(std::string_view tar_gz, const fs::path& executable, const InstallHooks& hooks = {});

// Removes what an install stopped by a crash left beside the application
// folder that holds `executable`: the staging folders (which may hold the
// previous version), the previous versions of older installs and the
// write probes. Runs at every start.
void remove_install_leftovers(const fs::path& executable);

}  // namespace tw::updates
