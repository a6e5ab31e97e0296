/*
 * Checks the path report against a made-up machine inside a temporary folder, where small shell
 * scripts play the part of Node.js. Each test writes just the files it wants found, calls
 * debug_paths or node_version, and compares the fields or their JSON form. The platform is passed
 * in, so home, configuration folder, current directory and PATH all come from the fixture and not
 * from the real user.
 */
#include "diagnostics/debug_paths.h"

#include <gtest/gtest.h>

#include "../support/temp_dir.h"

namespace tw::diagnostics {
namespace {

using test::TempDir;
using test::write_script;
using test::write_text;

class DebugPaths : public ::testing::Test {
protected:
    // Only paths are set here; a folder comes into being when a test writes into it. PATH holds
    // the single folder bin, so node is missing until a test puts a script there.
    void SetUp() override {
        platform.home = dir / "home";
        platform.config_dir = dir / "home" / ".config";
        platform.current_dir = dir / "work";
        platform.env.set("PATH", (dir / "bin").string());
    }

    TempDir dir;
    os::Platform platform;
};

TEST_F(DebugPaths, ReportsTheRootItsComponentsAndTheConfigurationFile) {
    // The script exits with 9 unless it gets exactly the arguments -e and
    // console.log(process.version), so the version expected below also proves the command line.
    // The space and newline around its output show that the result is trimmed.
    write_script(dir / "bin" / "node", "#!/bin/sh\n[ \"$1 $2\" = '-e console.log(process.version)' ] || exit 9\n"
                                       "printf ' v20.20.2\\n'\n");
    const fs::path root = dir / "components";
    // Only the relay's entry file is written, so the two exists flags must differ.
    write_text(root / "relay" / "server.js", "");
    const DebugInfo info = debug_paths(platform, root);
    EXPECT_EQ(info.cwd, (dir / "work").string());
    EXPECT_EQ(info.repo_root, root.string());
    EXPECT_EQ(info.relay_dir, (root / "relay").string());
    EXPECT_TRUE(info.relay_server_exists);
    EXPECT_EQ(info.bridge_dir, (root / "tidewharf-bridge").string());
    EXPECT_FALSE(info.bridge_bin_exists);
    // No file yet: where it would be written, and that it is not there.
    EXPECT_EQ(info.config_path, (dir / "home" / ".config" / "tidewharf-host" / "config.json").string());
    EXPECT_FALSE(info.config_exists);
    EXPECT_EQ(info.node_version, "v20.20.2");

    write_text(dir / "home" / ".config" / "tidewharf-host" / "config.json", "{}");
    EXPECT_TRUE(debug_paths(platform, root).config_exists);
}

TEST_F(DebugPaths, ABridgeFolderOtherThanTheRootsIsCustom) {
    const fs::path root = dir / "components";
    write_text(dir / "mine" / "bin" / "tidewharf.js", "");
    // The third argument moves the bridge folder alone; the relay is still looked for under the
    // root.
    const DebugInfo custom = debug_paths(platform, root, dir / "mine");
    EXPECT_EQ(custom.repo_root, root.string());
    EXPECT_EQ(custom.relay_dir, (root / "relay").string());
    EXPECT_EQ(custom.bridge_dir, (dir / "mine").string());
    EXPECT_TRUE(custom.bridge_bin_exists);
    EXPECT_TRUE(custom.bridge_dir_custom);
    EXPECT_EQ(to_json(custom)["bridge_dir_custom"], true);

    // The runtime copy's folder, given or not, is not custom.
    EXPECT_FALSE(debug_paths(platform, root, root / "tidewharf-bridge").bridge_dir_custom);
    EXPECT_FALSE(debug_paths(platform, root).bridge_dir_custom);
    // The entry file under "mine" does not count once the root's own bridge folder is in use.
    EXPECT_FALSE(debug_paths(platform, root).bridge_bin_exists);
}

TEST_F(DebugPaths, NodeVersionIsWhateverNodePrintsOrUnknown) {
    EXPECT_EQ(node_version(platform), "unknown");  // not on PATH, whatever the fixed places hold
    // Neither the exit code 3 nor the text on stderr matters: the trimmed standard output is taken
    // as it is, even when it is no version at all.
    write_script(dir / "bin" / "node", "#!/bin/sh\necho 'half a version'\necho oops >&2\nexit 3\n");
    EXPECT_EQ(node_version(platform), "half a version");
}

TEST_F(DebugPaths, NodeThatHangsReadsAsUnknownPastItsTimeLimit) {
    // What it printed before it hung is not taken as its version.
    write_script(dir / "bin" / "node", "#!/bin/sh\necho v20.20.2\nexec /bin/sleep 30\n");
    // The sleep lasts 30 seconds against a limit of 300 ms. Because of exec it replaces the shell,
    // so no separate child process is left behind.
    EXPECT_EQ(node_version(platform, std::chrono::milliseconds(300)), "unknown");
}

TEST_F(DebugPaths, UnknownCurrentDirectoryAndPathsThatAreNotText) {
    platform.current_dir.clear();
    const auto json = to_json(debug_paths(platform, fs::path("/opt/\xff/root")));
    EXPECT_EQ(json["cwd"], "unknown");
    // The byte FF is never valid in UTF-8, so it is replaced by U+FFFD, written here as its three
    // bytes EF BF BD.
    EXPECT_EQ(json["repo_root"], "/opt/\xEF\xBF\xBD/root");
    std::vector<std::string> keys;
    for (const auto& [key, value] : json.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"cwd", "repo_root", "relay_dir", "relay_server_exists", "bridge_dir",
                                              "bridge_bin_exists", "config_path", "config_exists", "node_version",
                                              "bridge_dir_custom"}));
}

}  // namespace
}  // namespace tw::diagnostics
