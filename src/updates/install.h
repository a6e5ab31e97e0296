#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "os/folder_lock.h"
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
    // The error number with which creating the write probe beside the
    // application folder fails instead, 0 to create it. Tests run as root,
    // who may write anywhere: this stands for a folder they cannot write.
    std::function<int()> write_probe_fault;
    // Stands in for the steps of the folder swap (see os::SwapFault). Its
    // answer for `exchange` is also the exchange probe's, as a file system
    // that cannot exchange fails both.
    os::SwapFault swap_fault;
    // The random part of the staging folder's name; random when empty.
    std::function<std::string()> name_suffix;
};

// What an install checks before the package is downloaded, so that a
// refusal costs no download; nothing on disk changes:
// - this user may change the application folder: it is theirs and its
//   parent takes a probe folder; otherwise "Tidewharf Host was installed by
//   the system or another user; update it the same way";
// - this file system can exchange two folders (two probes are exchanged);
// - the application folder holds nothing but what an update may replace
//   (see replaceable_names), the package being known by `package_names`,
//   the feed's list of its top-level entries.
Result<void> check_install(const fs::path& executable, const std::vector<std::string>& package_names,
                           const InstallHooks& hooks = {});

// Where an install left the two versions: the new one in the application
// folder, the previous one in a folder beside it, kept until the new version
// is known to start.
struct Installed {
    fs::path app;
    fs::path previous;
    // The install's lock, held until the new version has started or been
    // undone.
    os::FolderLock lock;
};

// The file the copy started after an install creates once it is up; beside
// the application folder, so a start-up that finds it left over removes it.
fs::path confirmation_file(const Installed& installed);

// Puts the previous version back in the application folder with the same
// crash-safe exchange as the install, and removes the new one.
Result<void> put_back_previous(const Installed& installed);

// Lets the previous version go once the new one has started.
void remove_previous(const Installed& installed);

// Replaces the application folder that holds `executable` with the
// package's contents. The package is unpacked into a staging folder created
// new beside the application folder, must contain the executable at the
// same place, is judged again by what it holds (the folder must hold
// nothing an update may not replace), gets the record of what it installs,
// and is then swapped in by `os::swap_folder`: flushed, one atomic exchange
// with the application folder, the parent flushed; the previous version
// stays beside it (see Installed). There is no moment at which the application folder is missing,
// and on failure it is as it was, except when the exchange could neither be
// flushed nor undone: then the new version is in place and the staging
// folder, kept, holds the previous one, as the error says. A file system
// that cannot exchange two folders is refused before anything changes: two
// renames would leave a moment without an application, and nothing outside
// it that could repair that. From the staging folder's creation it holds
// the lock ".<folder>.lock" beside the application folder (os::FolderLock),
// waiting for it when another process holds it; the lock goes with the
// returned Installed, so the previous version is kept from every cleanup
// until the new one has started or been undone.
Result<Installed> install_package(std::string_view tar_gz, const fs::path& executable,
                                  const InstallHooks& hooks = {});

// Removes what an install stopped by a crash left beside the application
// folder that holds `executable`: the staging folders (which may hold the
// previous version), the previous versions of older installs, the write
// probes and start confirmations, folders this user may not write included.
// Runs at every start; while another process holds the install's lock it
// removes nothing, since that process may be installing or waiting for its
// new version to start. A previous version found with no one holding the
// lock means that wait was cut short: the version in place is the one that
// runs, so the start confirms it by removing the previous one.
void remove_install_leftovers(const fs::path& executable);

}  // namespace tw::updates
