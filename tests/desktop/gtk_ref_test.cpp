#include "desktop/gtk.ref.h"

#include <glib-unix.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

// The owners of main-loop sources and signal handlers, on GLib's main loop
// and plain GObjects: no display is needed.
namespace tw::desktop::gtk {
namespace {

using namespace std::chrono_literals;

// Every warning or critical GLib logs while a test runs: a source removed
// twice or a handler disconnected from an object that no longer has it is
// a complaint, not a crash.
class Owners : public ::testing::Test {
protected:
    void SetUp() override { g_log_set_default_handler(&Owners::record, &m_complaints); }
    void TearDown() override {
        g_log_set_default_handler(g_log_default_handler, nullptr);
        EXPECT_THAT(m_complaints, ::testing::IsEmpty());
    }

    static void run_until(const std::function<bool()>& done) {
        while (!done()) g_main_context_iteration(nullptr, TRUE);
    }

    // Runs the main loop until a timer of its own has fired after `delay`,
    // then whatever else is ready: what was due no later has run by then.
    static void run_past(std::chrono::milliseconds delay) {
        bool fired = false;
        Timer sentinel;
        sentinel.start(delay, [&] { fired = true; });
        run_until([&] { return fired; });
        while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
    }

    std::vector<std::string> m_complaints;

private:
    static void record(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer complaints) {
        if (level & (G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING))
            static_cast<std::vector<std::string>*>(complaints)->push_back(std::string(domain ? domain : "") +
                                                                          ": " + message);
    }
};

gboolean count_and_end(gpointer count) {
    ++*static_cast<int*>(count);
    return G_SOURCE_REMOVE;
}

// What the owners guard against, seen by the fixture: removing a source
// that ended itself, and disconnecting a handler the object dropped.
TEST_F(Owners, GLibComplainsOfWhatTheOwnersNeverDo) {
    int fired = 0;
    const guint id = g_timeout_add(0, &count_and_end, &fired);
    run_until([&] { return fired == 1; });
    g_source_remove(id);
    EXPECT_EQ(m_complaints.size(), 1u);

    const auto action = take(g_simple_action_new("quit", nullptr));
    const gulong handler = g_signal_connect(action.get(), "activate", G_CALLBACK(+[] {}), nullptr);
    g_object_run_dispose(G_OBJECT(action.get()));
    g_signal_handler_disconnect(action.get(), handler);
    EXPECT_EQ(m_complaints.size(), 2u);
    m_complaints.clear();
}

TEST_F(Owners, ATimerFiresOnceAndIsDoneAfter) {
    int fired = 0;
    Timer timer;
    timer.start(0ms, [&] { ++fired; });
    EXPECT_TRUE(timer.running());
    run_until([&] { return fired == 1; });
    EXPECT_FALSE(timer.running());
    // Its source ended as it fired: stopping now removes nothing.
    timer.stop();
    run_past(0ms);
    EXPECT_EQ(fired, 1);
}

TEST_F(Owners, ATimerStoppedOrEndedNeverFires) {
    int fired = 0;
    Timer stopped;
    stopped.start(0ms, [&] { ++fired; });
    stopped.stop();
    EXPECT_FALSE(stopped.running());
    {
        Timer ended;
        ended.start(0ms, [&] { ++fired; });
    }
    run_past(0ms);
    EXPECT_EQ(fired, 0);
}

TEST_F(Owners, StartingATimerAgainReplacesTheCallThatWaits) {
    std::vector<std::string> calls;
    Timer timer;
    timer.start(0ms, [&] { calls.push_back("first"); });
    timer.start(0ms, [&] { calls.push_back("second"); });
    run_past(0ms);
    EXPECT_EQ(calls, std::vector<std::string>{"second"});
}

TEST_F(Owners, ATimerStartsAgainFromItsOwnCall) {
    int fired = 0;
    Timer timer;
    std::function<void()> again = [&] {
        if (++fired < 3) timer.start(0ms, again);
    };
    timer.start(0ms, again);
    run_until([&] { return fired == 3; });
    EXPECT_FALSE(timer.running());
    run_past(0ms);
    EXPECT_EQ(fired, 3);
}

TEST_F(Owners, ATimerMayEndWithTheOwnerItsCallEnds) {
    bool fired = false;
    auto owner = std::make_unique<Timer>();
    owner->start(0ms, [&] {
        fired = true;
        owner.reset();
    });
    run_until([&] { return fired; });
    EXPECT_EQ(owner, nullptr);
}

// A pipe with a byte waiting: its read end stays readable.
struct ReadablePipe {
    int fds[2] = {-1, -1};
    ReadablePipe() {
        if (::pipe(fds) != 0 || ::write(fds[1], "x", 1) != 1) std::abort();
    }
    ~ReadablePipe() {
        ::close(fds[0]);
        ::close(fds[1]);
    }
};

gboolean count_and_keep(gint, GIOCondition, gpointer count) {
    ++*static_cast<int*>(count);
    return G_SOURCE_CONTINUE;
}

TEST_F(Owners, ASourceIsRemovedWhenItsLastOwnerGoes) {
    const ReadablePipe pipe;
    int calls = 0;
    {
        Source first(g_unix_fd_add(pipe.fds[0], G_IO_IN, &count_and_keep, &calls));
        run_until([&] { return calls >= 1; });
        Source second(std::move(first));
        EXPECT_FALSE(first);
        EXPECT_TRUE(second);
        // Moved, not removed: it is still called.
        const int before = calls;
        run_until([&] { return calls > before; });
    }
    const int after = calls;
    run_past(0ms);
    EXPECT_EQ(calls, after);
}

TEST_F(Owners, AssigningASourceRemovesTheOneItHeld) {
    const ReadablePipe pipe;
    int old_calls = 0, new_calls = 0;
    Source source(g_unix_fd_add(pipe.fds[0], G_IO_IN, &count_and_keep, &old_calls));
    source = Source(g_unix_fd_add(pipe.fds[0], G_IO_IN, &count_and_keep, &new_calls));
    run_until([&] { return new_calls >= 2; });
    EXPECT_EQ(old_calls, 0);
    source.reset();
    EXPECT_FALSE(source);
}

void count_activation(GSimpleAction*, GVariant*, gpointer count) { ++*static_cast<int*>(count); }

TEST_F(Owners, AHandlerRunsWhileItsConnectionLasts) {
    const auto action = take(g_simple_action_new("quit", nullptr));
    int calls = 0;
    {
        Connection first(action.get(), "activate", G_CALLBACK(&count_activation), &calls);
        g_action_activate(G_ACTION(action.get()), nullptr);
        Connection second(std::move(first));
        g_action_activate(G_ACTION(action.get()), nullptr);
        EXPECT_EQ(calls, 2) << "moved, not disconnected";
    }
    g_action_activate(G_ACTION(action.get()), nullptr);
    EXPECT_EQ(calls, 2);
}

TEST_F(Owners, AssigningAConnectionDisconnectsTheOneItHeld) {
    const auto earlier = take(g_simple_action_new("earlier", nullptr));
    const auto later = take(g_simple_action_new("later", nullptr));
    int earlier_calls = 0, later_calls = 0;
    Connection connection(earlier.get(), "activate", G_CALLBACK(&count_activation), &earlier_calls);
    connection = Connection(later.get(), "activate", G_CALLBACK(&count_activation), &later_calls);
    g_action_activate(G_ACTION(earlier.get()), nullptr);
    g_action_activate(G_ACTION(later.get()), nullptr);
    EXPECT_EQ(earlier_calls, 0);
    EXPECT_EQ(later_calls, 1);
}

TEST_F(Owners, AConnectionKeepsItsObjectUntilItGoes) {
    GSimpleAction* action = g_simple_action_new("quit", nullptr);
    gpointer alive = action;
    g_object_add_weak_pointer(G_OBJECT(action), &alive);
    int calls = 0;
    Connection connection(action, "activate", G_CALLBACK(&count_activation), &calls);
    g_object_unref(action);
    ASSERT_NE(alive, nullptr);
    g_action_activate(G_ACTION(alive), nullptr);
    EXPECT_EQ(calls, 1);
    connection.disconnect();
    EXPECT_EQ(alive, nullptr);
}

// A widget destroyed first drops every handler on it; its connections then
// go without disconnecting them again.
TEST_F(Owners, AConnectionOfAnObjectThatDroppedItsHandlersGoesQuietly) {
    const auto action = take(g_simple_action_new("quit", nullptr));
    int calls = 0;
    Connection connection(action.get(), "activate", G_CALLBACK(&count_activation), &calls);
    g_object_run_dispose(G_OBJECT(action.get()));
    connection.disconnect();
    connection.disconnect();
}

}  // namespace
}  // namespace tw::desktop::gtk
