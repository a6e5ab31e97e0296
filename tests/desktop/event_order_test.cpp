/*
 * Checks that events emitted by a command reach the page ahead of its answer, for handlers on the
 * UI thread and on a worker. Events arrive through the sink and the answer through the reply
 * callback; both append to one PageRecord, whose order is then compared.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "desktop/headless.app.h"

namespace tw::desktop {
namespace {

// What reaches the page, in order, on the headless backend.
class PageRecord {
public:
    HeadlessApp::Sink sink() {
        return {[this](std::string_view event, const Json&) { add(std::string(event)); }, {}, {}, {}};
    }
    void add(std::string what) {
        std::lock_guard lock(m_mutex);
        m_seen.push_back(std::move(what));
        m_changed.notify_all();
    }
    // Blocks until at least count entries exist, with no timeout, so a lost event hangs the test.
    // The copy is taken under the lock, as other threads may still add.
    std::vector<std::string> wait_for(size_t count) {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_seen.size() >= count; });
        return m_seen;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_seen;
};

TEST(EventOrder, ACommandsEventsReachThePageBeforeItsAnswerWhereverItRuns) {
    for (const RunsOn runs_on : {RunsOn::ui, RunsOn::worker}) {
        PageRecord page;
        std::vector<std::string> seen;
        HeadlessApp app(page.sink(), [&](HeadlessApp& a) {
            auto ui = a.ui_lock();
            a.commands().invoke("ping", Json::object(), [&](Result<Json> answer) {
                page.add(answer ? "answer " + answer->dump() : "error " + answer.error());
            });
            // Released before the blocking wait, so this thread does not hold the UI lock while
            // the answer is on its way.
            ui.unlock();
            // Three entries: two events and one answer.
            seen = page.wait_for(3);
            return 0;
        });
        app.commands().table().add<NoArgs>("ping", runs_on, [](App& a, NoArgs) -> Result<Json> {
            a.emit("first", nullptr);
            a.emit("second", nullptr);
            return Json("pong");
        });
        WindowConfig main;
        main.label = "main";
        ASSERT_EQ(app.run(Context{main}), 0);
        EXPECT_EQ(seen, (std::vector<std::string>{"first", "second", "answer \"pong\""}))
            << (runs_on == RunsOn::ui ? "ui" : "worker");
    }
}

}  // namespace
}  // namespace tw::desktop
