#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "../support/eventually.h"
#include "../support/temp_dir.h"
#include "desktop/headless.app.h"

// The headless backend watches on a thread of its own, which calls into
// the app: a watch that ends from its own change, and a handle that the
// shell's state keeps until after the backend has gone.
namespace tw::desktop {
namespace {

using namespace std::chrono_literals;
using test::eventually;
using test::TempDir;
using test::write_text;

TEST(HeadlessWatch, AChangeMayEndItsOwnWatch) {
    TempDir dir;
    HeadlessApp app({}, {});
    std::unique_ptr<Watching> watch;
    std::atomic<int> calls{0};
    {
        // The change runs under the UI lock, as the shell's code does.
        auto lock = app.ui_lock();
        auto made = app.folders().watch({dir.path(), {"state.json"}}, [&] {
            watch.reset();
            ++calls;  // after the reset, which the test then sees
        });
        ASSERT_TRUE(made.ok()) << made.error();
        watch = std::move(made).value();
    }

    write_text(dir / "state.json", "{}");
    ASSERT_TRUE(eventually([&] { return calls == 1; }));
    EXPECT_EQ(watch, nullptr);
    write_text(dir / "state.json", "{\"again\": true}");
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(calls, 1) << "the ended watch still reported a change";
}

TEST(HeadlessWatch, AChangeUnderWayWhenTheAppEndsFinishesWithTheAppWhole) {
    TempDir dir;
    struct Held {
        std::unique_ptr<Watching> watch;
    };
    std::atomic<bool> started{false};
    std::atomic<bool> posted{false};
    auto app = std::make_unique<HeadlessApp>(HeadlessApp::Sink{}, HeadlessApp::Loop{});
    auto held = std::make_shared<Held>();
    auto made = app->folders().watch({dir.path(), {"state.json"}}, [&started, &posted, a = static_cast<App*>(app.get())] {
        started = true;
        std::this_thread::sleep_for(300ms);
        // A virtual call through the base: it reaches the headless backend
        // only while that part of the app still stands.
        a->post_to_ui([&posted] { posted = true; });
    });
    ASSERT_TRUE(made.ok()) << made.error();
    held->watch = std::move(made).value();
    // Kept by the app's state store, which goes after the backend's part.
    app->states().manage(held);
    held.reset();

    write_text(dir / "state.json", "{}");
    ASSERT_TRUE(eventually([&] { return started.load(); }));
    app.reset();
    EXPECT_TRUE(posted);
}

}  // namespace
}  // namespace tw::desktop
