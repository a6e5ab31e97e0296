#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "os/result.h"

namespace tw::updates {

namespace fs = std::filesystem;

// The folder an update replaces: the .app bundle on macOS
// (X.app/Contents/MacOS/exe), elsewhere the folder that holds the
// executable and its bundled/ components.
Result<fs::path> application_folder(const fs::path& executable);

// Unpacks a tar.gz package into `into`, an existing empty folder. Refuses
// absolute names, "..", device files, FIFOs and sockets, links whose target
// leaves the folder, set-id bits, and packages that unpack to more than
// `max_unpacked_bytes`. On refusal `into` may hold part of the package.
Result<void> unpack_package(std::string_view tar_gz, const fs::path& into,
                            uint64_t max_unpacked_bytes = uint64_t{4} << 30);

// The steps of the swap, in order, as `InstallHooks::before_step` names them.
inline constexpr std::string_view step_move_previous_aside = "move previous version aside";
inline constexpr std::string_view step_move_new_into_place = "move new version into place";

struct InstallHooks {
    // Whether this user may change the application folder. The real check
    // (a probe folder created and removed beside it) when empty.
    std::function<Result<void>(const fs::path& app_folder)> check_writable;
    // Runs before each step of the swap; an error fails that step.
    std::function<Result<void>(std::string_view step)> before_step;
};

// Replaces the application folder that holds `executable` with the
// package's contents. The package is unpacked into a staging folder beside
// the application folder, must contain the executable at the same place,
// and is then swapped in by two renames; the previous version is kept until
// the new one is in place and put back if the swap fails. On any failure
// the application folder is as it was.
Result<void> install_package(std::string_view tar_gz, const fs::path& executable, const InstallHooks& hooks = {});

}  // namespace tw::updates
