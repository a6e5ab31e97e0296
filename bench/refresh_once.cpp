// One runtime refresh, or one of the two ways it can write its copy out to
// disk, for bench/refresh-vs-cp.
//
//   refresh_once PACKAGED_DIR CONFIG_DIR
//       refreshes CONFIG_DIR/tidewharf-host/runtime from PACKAGED_DIR, which
//       must be named `bundled` (it is found beside the executable the
//       host would have); fails unless the copy is current afterwards
//   refresh_once --flush each|filesystem DIR
//       os::sync_tree (an fsync per file and folder) or os::sync_file_system
//       (one syncfs) on DIR
#include <filesystem>
#include <iostream>
#include <string_view>

#include "os/files.h"
#include "os/platform.h"
#include "runtime/refresh.h"

namespace fs = std::filesystem;
using namespace tw;

namespace {

int usage() {
    std::cerr << "usage: refresh_once PACKAGED_DIR CONFIG_DIR\n"
                 "       refresh_once --flush each|filesystem DIR\n";
    return 2;
}

int report(const Result<void>& outcome) {
    if (outcome) return 0;
    std::cerr << outcome.error() << "\n";
    return 1;
}

int refresh(const fs::path& packaged, const fs::path& config) {
    if (packaged.filename() != "bundled") return usage();
    os::Platform platform;
    platform.config_dir = fs::absolute(config);
    platform.executable = fs::absolute(packaged).parent_path() / "tidewharf-host";
    const auto status = runtime::refresh_runtime_from_bundle(platform, false);
    if (!status) return report(fail(status.error()));
    if (!status->runtime_current) return report(fail("not current after the refresh: " + status->message));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3) return refresh(argv[1], argv[2]);
    if (argc == 4 && std::string_view(argv[1]) == "--flush") {
        const std::string_view how = argv[2];
        if (how == "each") return report(os::sync_tree(argv[3]));
        if (how == "filesystem") return report(os::sync_file_system(argv[3]));
    }
    return usage();
}
