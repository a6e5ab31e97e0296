/*
 * Exercises the path of a log line: add_log stores it in AppState's guarded list and sends it as a
 * "log-entry" event, while get_logs and clear_logs work on the stored list alone. The tests show
 * that the two outlets are independent, since neither the size limit nor a poisoned list holds
 * back an event.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "harness.h"
#include "poison.h"
#include "shell/app_state.h"
#include "shell/event_log.h"

// The event log and its commands, get_logs and clear_logs.
namespace tw::shell {
namespace {

namespace fs = std::filesystem;
using test::call;
using test::poison;
using test::poisoned;
using test::ShellHarness;
using test::write_text;

TEST(EventLog, KeepsTheNewestThousandLinesAndSendsEveryOne) {
    ShellHarness h;
    write_text(h.config_file(), R"({"setup_completed": true})");
    h.run([&](desktop::HeadlessApp& app) {
        for (int i = 0; i <= 1000; ++i) add_log(app, "app", "info", "line " + std::to_string(i));
        auto logs = call(app, "get_logs");
        ASSERT_TRUE(logs.ok());
        ASSERT_EQ(logs->size(), 1000u);
        EXPECT_EQ((*logs)[0]["message"], "line 1");
        EXPECT_EQ((*logs)[999]["message"], "line 1000");

        const auto& first = (*logs)[0];
        std::vector<std::string> keys;
        for (const auto& [key, value] : first.items()) keys.push_back(key);
        // The order counts too: these names are not alphabetical, so the JSON object has to keep
        // them as inserted.
        EXPECT_EQ(keys, (std::vector<std::string>{"timestamp", "source", "level", "message"}));
        EXPECT_EQ(first["timestamp"].get<std::string>().size(), 8u);

        EXPECT_TRUE(call(app, "clear_logs").value().is_null());
        EXPECT_EQ(call(app, "get_logs").value(), Json::array());
    });
    EXPECT_EQ(h.events("log-entry").size(), 1001u);
}

TEST(Poisoning, LogStillEmitsButStoresNothing) {
    ShellHarness h;
    write_text(h.config_file(), R"({"setup_completed": true})");
    h.run([&](desktop::HeadlessApp& app) {
        // From here on locking the list gives an error, which both commands pass on as their
        // answer.
        poison(app.state<AppState>().logs);
        add_log(app, "app", "warning", "still sent");
        EXPECT_EQ(call(app, "get_logs").error(), poisoned);
        EXPECT_EQ(call(app, "clear_logs").error(), poisoned);
        // Other fields are unaffected.
        EXPECT_TRUE(call(app, "get_config").ok());
    });
    const auto lines = h.events("log-entry");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["message"], "still sent");
    EXPECT_EQ(lines[0]["level"], "warning");
}

}  // namespace
}  // namespace tw::shell
