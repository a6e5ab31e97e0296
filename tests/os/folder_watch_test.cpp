/*
 * The first two tests change a real temporary directory step by step and ask, through changed() or
 * quiet(), whether the watch saw something that counts. Both helpers take what is pending, so the
 * steps depend on their order: an event left over from one would answer for the next. The last
 * test ends an unlimited wait from a second thread.
 */
#include "os/folder_watch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "../support/temp_dir.h"

namespace tw::os {
namespace {

using namespace std::chrono_literals;
using test::TempDir;
using test::write_text;
namespace fs = std::filesystem;

const std::vector<std::string> names{"bridge-status.json", "pairing-session.json"};

// Whether changes came within a moment, taking them.
bool changed(FolderWatch& watch) {
    if (watch.wait(500ms) != FolderWatch::Woke::changes) return false;
    return watch.take_changes();
}

// Nothing waits, or only what does not count.
bool quiet(FolderWatch& watch) {
    if (watch.wait(100ms) == FolderWatch::Woke::timeout) return true;
    // Being woken is still quiet when taking the changes finds none that count.
    return !watch.take_changes();
}

TEST(FolderWatch, NamedFilesCountWrittenReplacedOrRemovedAndNothingElse) {
    TempDir dir;
    auto watch = FolderWatch::open(dir.path(), names);
    ASSERT_TRUE(watch.ok()) << watch.error();
    EXPECT_EQ(watch->watched(), dir.path());

    write_text(dir / "bridge.log", "a line\n");
    EXPECT_TRUE(quiet(*watch));
    write_text(dir / ".bridge-status.json.1.tmp", "{}");
    EXPECT_TRUE(quiet(*watch));

    // Replacement by rename: the temporary name did not count, but its arrival under a listed name
    // does.
    fs::rename(dir / ".bridge-status.json.1.tmp", dir / "bridge-status.json");
    EXPECT_TRUE(changed(*watch));
    write_text(dir / "pairing-session.json", "{}");
    EXPECT_TRUE(changed(*watch));
    fs::remove(dir / "pairing-session.json");
    EXPECT_TRUE(changed(*watch));
    EXPECT_TRUE(quiet(*watch));
}

TEST(FolderWatch, AMissingFolderIsWatchedFromItsNearestParentUntilItAppears) {
    TempDir dir;
    const fs::path folder = dir / "home" / ".tidewharf";
    auto watch = FolderWatch::open(folder, names);
    ASSERT_TRUE(watch.ok()) << watch.error();
    EXPECT_EQ(watch->watched(), dir.path());

    fs::create_directories(dir / "home");
    // Creating home moves the watch one level down without being reported, as no listed file
    // exists yet.
    EXPECT_TRUE(quiet(*watch));
    EXPECT_EQ(watch->watched(), dir / "home");

    // The folder and its first file, quicker than the watch can follow.
    write_text(folder / "bridge-status.json", "{}");
    EXPECT_TRUE(changed(*watch));
    EXPECT_EQ(watch->watched(), folder);
    write_text(folder / "bridge-status.json", "{\"phone_connected\":true}");
    EXPECT_TRUE(changed(*watch));

    // Gone, and back.
    fs::remove_all(folder);
    // Removing the folder takes a listed file with it, so it counts, and the watch falls back to
    // home, which still exists.
    EXPECT_TRUE(changed(*watch));
    EXPECT_EQ(watch->watched(), dir / "home");
    write_text(folder / "pairing-session.json", "{}");
    EXPECT_TRUE(changed(*watch));
    EXPECT_EQ(watch->watched(), folder);
}

TEST(FolderWatch, WakeEndsAWaitFromAnotherThread) {
    TempDir dir;
    auto watch = FolderWatch::open(dir.path(), names);
    ASSERT_TRUE(watch.ok());
    std::thread waker([&] {
        std::this_thread::sleep_for(50ms);
        watch->wake();
    });
    EXPECT_EQ(watch->wait(std::nullopt), FolderWatch::Woke::wake);
    waker.join();
    // The wake was used up by the wait it ended, so this one runs out.
    EXPECT_EQ(watch->wait(10ms), FolderWatch::Woke::timeout);
}

}  // namespace
}  // namespace tw::os
