#pragma once

#include <filesystem>
#include <string>

#include "../support/temp_dir.h"
#include "os/platform.h"

namespace tw::test {

namespace fs = std::filesystem;

// A host laid out like an installed macOS application inside `dir`: the
// executable in App.app/Contents/MacOS, the configuration directory in
// `config`, the current directory `work`. Nothing is created.
inline os::Platform platform_in(const TempDir& dir) {
    os::Platform platform;
    platform.config_dir = dir / "config";
    platform.executable = dir / "App.app" / "Contents" / "MacOS" / "tidewharf-host";
    platform.current_dir = dir / "work";
    return platform;
}

inline fs::path beside_exe(const os::Platform& platform) { return platform.executable.parent_path() / "bundled"; }

inline fs::path in_resources(const os::Platform& platform) {
    return platform.executable.parent_path().parent_path() / "Resources" / "bundled";
}

// The two entry files that make a complete component tree.
inline void write_markers(const fs::path& root) {
    write_text(root / "relay" / "server.js", "// relay\n");
    write_text(root / "tidewharf-bridge" / "bin" / "tidewharf.js", "// bridge\n");
}

// A manifest file's text with the given compared members.
inline std::string manifest_text(const std::string& relay_hash = "relay-1", const std::string& bridge_hash = "bridge-1",
                                 const std::string& generated_at = "2025-06-01T10:00:00Z") {
    return R"({"schemaVersion": 1, "generatedAt": ")" + generated_at +
           R"(", "relay": {"package": {"name": "tidewharf-relay", "version": "0.3.0"}, "hash": ")" + relay_hash +
           R"("}, "bridge": {"package": {"name": "tidewharf-bridge", "version": "0.3.0"}, "hash": ")" + bridge_hash +
           R"("}})";
}

}  // namespace tw::test
