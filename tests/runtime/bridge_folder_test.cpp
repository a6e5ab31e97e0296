/*
 * Checks how a user's choice of bridge folder is read and validated. An unset or empty setting
 * gives no custom path, and a given path has to be an absolute folder holding the entry script. A
 * refusal is a message that quotes the path and gives the reason.
 */
#include "runtime/bridge_folder.h"

#include <gtest/gtest.h>

#include "fixtures.h"

namespace tw::runtime {
namespace {

TEST(CustomBridgePath, NullAndEmptyMeanTheRuntimeCopy) {
    EXPECT_EQ(custom_bridge_path(std::nullopt), std::nullopt);
    EXPECT_EQ(custom_bridge_path(std::string()), std::nullopt);
    EXPECT_EQ(custom_bridge_path(std::string("/opt/bridge")), std::optional<std::string>("/opt/bridge"));
}

TEST(CheckedBridgeFolder, AnAbsoluteFolderHoldingTheEntryScript) {
    test::TempDir dir;
    const fs::path good = dir / "bridge";
    // An empty script is enough for acceptance, so the check rests on the file being there and not
    // on its content.
    test::write_text(good / "bin" / "tidewharf.js", "");
    test::write_text(dir / "file", "");
    fs::create_directories(dir / "empty" / "bin");
    fs::create_directories(dir / "dangling" / "bin");
    // The target is never created, so the entry is a dangling link and has to be refused like a
    // missing script.
    fs::create_symlink(dir / "gone.js", dir / "dangling" / "bin" / "tidewharf.js");
    fs::create_directory_symlink(good, dir / "linked");

    struct Case {
        std::string path;
        std::string error;  // empty: accepted
    };
    // Builds the opening that the refusals share, so each row adds only its reason.
    const auto named = [](const fs::path& path) { return "Bridge path \"" + path.string() + "\" "; };
    const Case cases[] = {
        {good.string(), ""},
        {(dir / "linked").string(), ""},  // a link to a folder is that folder
        {"bridge", named("bridge") + "is not an absolute path."},
        {"./" + good.string(), named("./" + good.string()) + "is not an absolute path."},
        {(dir / "missing").string(), named(dir / "missing") + "does not exist."},
        {(dir / "file").string(), named(dir / "file") + "is not a folder."},
        {(dir / "empty").string(), named(dir / "empty") + "has no bin/tidewharf.js."},
        {(dir / "dangling").string(), named(dir / "dangling") + "has no bin/tidewharf.js."},
    };
    for (const auto& c : cases) {
        const auto checked = checked_bridge_folder(c.path);
        if (c.error.empty()) {
            ASSERT_TRUE(checked.ok()) << c.path << ": " << checked.error();
            // The path comes back as it was given: the linked row yields the link's own path, not
            // the folder it points to.
            EXPECT_EQ(*checked, fs::path(c.path));
        } else {
            EXPECT_EQ(checked.error(), c.error) << c.path;
        }
    }
}

TEST(CheckedBridgeFolder, NamesAPathThatIsNotTextInDisplayForm) {
    // The byte \xff cannot occur in UTF-8, so the message shows U+FFFD in its place and stays
    // valid text.
    EXPECT_EQ(checked_bridge_folder("/opt/\xff/nowhere").error(),
              "Bridge path \"/opt/\xEF\xBF\xBD/nowhere\" does not exist.");
}

}  // namespace
}  // namespace tw::runtime
