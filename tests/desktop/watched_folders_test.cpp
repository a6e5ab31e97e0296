#include "desktop/watched_folders.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "../support/temp_dir.h"

// The watch and its coalescing without a backend: the monitor keeps the
// real folder watch, and the test takes its changes as a backend would.
namespace tw::desktop {
namespace {

using test::TempDir;
using test::write_text;

struct FakeBackend {
    // The watch the monitor was given, and what it calls on changes.
    std::optional<os::FolderWatch> watch;
    std::function<void()> on_changes;
    bool monitor_ended = false;
    std::optional<std::string> monitor_error;
    // `post_after` tasks with their delays, run when the test likes.
    std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> posted;

    class Handle final : public Watching {
    public:
        explicit Handle(FakeBackend& backend) : m_backend(backend) {}
        ~Handle() override { m_backend.monitor_ended = true; }

    private:
        FakeBackend& m_backend;
    };

    WatchedFolders folders() {
        return WatchedFolders(
            [this](os::FolderWatch w, std::function<void()> changes) -> Result<std::unique_ptr<Watching>> {
                if (monitor_error) return fail(*monitor_error);
                watch.emplace(std::move(w));
                on_changes = std::move(changes);
                return std::unique_ptr<Watching>(std::make_unique<Handle>(*this));
            },
            [this](std::chrono::milliseconds delay, std::function<void()> task) {
                posted.emplace_back(delay, std::move(task));
            });
    }

    // Changes until one is held back for a later check; returns the calls
    // that went through at once meanwhile.
    int change_until_held_back() {
        int direct = 0;
        while (posted.empty()) {
            on_changes();
            ++direct;
        }
        return direct;
    }
};

// A watch on a temporary folder for "state.json", counting its calls.
class WatchedFolder : public ::testing::Test {
protected:
    void SetUp() override {
        auto made = folders.watch({dir.path(), {"state.json"}}, [this] { ++calls; });
        ASSERT_TRUE(made.ok()) << made.error();
        handle = std::move(made).value();
    }

    TempDir dir;
    FakeBackend backend;
    WatchedFolders folders = backend.folders();
    int calls = 0;
    std::unique_ptr<Watching> handle;
};

TEST_F(WatchedFolder, TheMonitorWatchesTheFolderAndTheFirstChangeGoesThroughAtOnce) {
    ASSERT_TRUE(backend.watch);
    EXPECT_EQ(backend.watch->watched(), dir.path());

    write_text(dir / "other.log", "not watched");
    EXPECT_FALSE(backend.watch->take_changes());
    write_text(dir / "state.json", "{}");
    ASSERT_TRUE(backend.watch->take_changes());
    backend.on_changes();
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(backend.posted.empty());
}

TEST_F(WatchedFolder, ABurstIsHeldBackAndCalledOnceByTheLaterCheck) {
    const int direct = backend.change_until_held_back();
    EXPECT_EQ(calls, direct - 1) << "the change held back is not called yet";
    backend.on_changes();
    backend.on_changes();
    ASSERT_EQ(backend.posted.size(), 1u) << "one check covers the whole burst";
    EXPECT_GT(backend.posted[0].first.count(), 0);
    EXPECT_LE(backend.posted[0].first.count(), 50);
    backend.posted[0].second();
    EXPECT_EQ(calls, direct) << "one call after the last change";
    backend.posted[0].second();
    EXPECT_EQ(calls, direct) << "a check that nothing waits for calls nothing";
}

TEST_F(WatchedFolder, AnEndedWatchHearsNothingFromAPendingCheckAndEndsItsMonitor) {
    (void)backend.change_until_held_back();
    const int before = calls;
    handle.reset();
    EXPECT_TRUE(backend.monitor_ended);
    backend.posted[0].second();
    backend.on_changes();
    EXPECT_EQ(calls, before);
}

TEST(WatchedFolders, AMonitorThatFailsFailsTheWatch) {
    TempDir dir;
    FakeBackend backend;
    backend.monitor_error = "no file monitor";
    auto folders = backend.folders();
    auto made = folders.watch({dir.path(), {"state.json"}}, [] { ADD_FAILURE() << "called"; });
    ASSERT_FALSE(made.ok());
    EXPECT_EQ(made.error(), "no file monitor");
}

}  // namespace
}  // namespace tw::desktop
