#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <system_error>
#include <tuple>
#include <utility>

#include "fixtures.h"
#include "runtime/refresh.h"
#include "runtime/refresh_faults.h"

namespace tw::test {

namespace fs = std::filesystem;

// A tree's regular files: path relative to the root (generic form) to contents.
using Files = std::map<std::string, std::string>;

inline Files files_under(const fs::path& root) {
    Files files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file()) files[fs::relative(entry.path(), root).generic_string()] = read_text(entry.path());
    return files;
}

inline void write_files(const fs::path& root, const Files& files) {
    for (const auto& [path, text] : files) write_text(root / path, text);
}

// The packaged copy: relay, bridge with installed dependencies, the manifest
// and a file at the top that a refresh does not take along.
inline Files packaged_files() {
    return {
        {"relay/server.js", "// relay 2\n"},
        {"relay/lib/rooms.js", "// rooms 2\n"},
        {"tidewharf-bridge/bin/tidewharf.js", "// bridge 2\n"},
        {"tidewharf-bridge/package.json", R"({"name": "tidewharf-bridge", "version": "2"})"},
        {"tidewharf-bridge/lib/daemon/state.js", "// state 2\n"},
        {"tidewharf-bridge/node_modules/ws/index.js", "// packaged ws\n"},
        {"tidewharf-bundle.json", manifest_text("relay-2", "bridge-2")},
        {"README.md", "not a component\n"},
    };
}

// What a refresh should make of the packaged copy.
inline Files refreshed_files() {
    Files files = packaged_files();
    files.erase("tidewharf-bridge/node_modules/ws/index.js");
    files.erase("README.md");
    return files;
}

// An older runtime copy, other contents and hashes, with its dependencies
// installed and a file the new copy no longer has.
inline Files old_runtime_files() {
    return {
        {"relay/server.js", "// relay 1\n"},
        {"relay/legacy.js", "// only in the old relay\n"},
        {"tidewharf-bridge/bin/tidewharf.js", "// bridge 1\n"},
        {"tidewharf-bridge/lib/daemon/state.js", "// state 1\n"},
        {"tidewharf-bridge/node_modules/ws/index.js", "// installed ws\n"},
        {"tidewharf-bundle.json", manifest_text("relay-1", "bridge-1")},
    };
}

// What an interrupted refresh may leave in a work directory.
inline Files leftover_files() {
    return {
        {"relay/server.js", "// half-copied relay\n"},
        {"relay/stale.js", "// from an earlier attempt\n"},
    };
}

// Where the runtime copy of a host laid out by `platform_in` stands.
enum class Disk {
    old_copy,        // the runtime directory holds exactly the old copy
    new_copy,        // ... exactly the refreshed copy
    old_in_backup,   // no runtime directory; the backup holds exactly the old copy
    no_copy,         // neither a runtime directory nor a backup
    unusable,        // anything else: a mixture, a partial tree
};

inline std::ostream& operator<<(std::ostream& os, Disk disk) {
    constexpr const char* names[] = {"old copy", "new copy", "old copy only in the backup", "no copy", "unusable"};
    return os << names[static_cast<int>(disk)];
}

// A host with a packaged copy beside its executable, and the runtime
// directory and the refresh's work directories in its configuration folder.
struct RefreshHost {
    RefreshHost() { write_files(bundled, packaged_files()); }

    TempDir dir;
    os::Platform platform = platform_in(dir);
    fs::path bundled = beside_exe(platform);
    fs::path host = dir / "config" / "tidewharf-host";
    fs::path runtime = host / "runtime";
    fs::path temp = host / runtime::refresh_temp_dir;
    fs::path backup = host / runtime::refresh_backup_dir;

    Disk disk() const {
        const auto complete = [](const fs::path& root, const Files& files) {
            return fs::is_directory(root) && runtime::validate_runtime_tree(root).ok() && files_under(root) == files;
        };
        if (fs::exists(runtime)) {
            if (complete(runtime, old_runtime_files())) return Disk::old_copy;
            if (complete(runtime, refreshed_files())) return Disk::new_copy;
            return Disk::unusable;
        }
        if (complete(backup, old_runtime_files())) return Disk::old_in_backup;
        return fs::exists(backup) ? Disk::unusable : Disk::no_copy;
    }
};

// Installs a fault hook for the life of the object.
class ScopedFaultHook {
public:
    explicit ScopedFaultHook(runtime::RefreshFaultHook hook) { runtime::set_refresh_fault_hook(std::move(hook)); }
    ~ScopedFaultHook() { runtime::set_refresh_fault_hook({}); }
    ScopedFaultHook(const ScopedFaultHook&) = delete;
    ScopedFaultHook& operator=(const ScopedFaultHook&) = delete;
};

// Every entry under a folder with what a change to it would alter: inode,
// size and modification and change times.
using Snapshot = std::map<std::string, std::tuple<ino_t, off_t, long, long, long, long>>;

inline Snapshot snapshot(const fs::path& root) {
    Snapshot out;
    const auto record = [&](const fs::path& path) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) return;
        out[path.string()] = {st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_ctim.tv_sec,
                              st.st_ctim.tv_nsec};
    };
    record(root);
    for (const auto& entry : fs::recursive_directory_iterator(root)) record(entry.path());
    return out;
}

}  // namespace tw::test
