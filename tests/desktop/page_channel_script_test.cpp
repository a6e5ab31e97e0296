/*
 * Runs the generated page channel script in a real JavaScript engine and checks what a page would
 * see of it. Each test passes a scenario to run_page_channel, which writes the fake page globals,
 * the script and the scenario into one file, runs it with Node.js, and parses what the scenario
 * reports. The scenarios cover the restored state, the snapshot taken from the page's provider,
 * and the delivery of events held until a listener appears. Node.js must be found on the PATH, or
 * the tests fail.
 */
#include "desktop/page_channel_script.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "os/json.h"
#include "os/process.h"
#include "support/temp_dir.h"

namespace tw::desktop {
namespace {

// A stand-in for the web view's page globals: the message handler the page channel
// posts to answers every message with null.
constexpr std::string_view fake_page = R"js(
globalThis.window = globalThis;
window.webkit = { messageHandlers: { tidewharf: { postMessage: () => Promise.resolve('null') } } };
)js";

// Runs the page channel made with `restored`, then `scenario`, in Node.js; the
// scenario ends with `report(value)`, which comes back here.
Json run_page_channel(const std::optional<std::string>& restored, std::string_view scenario) {
    test::TempDir dir;
    const auto file = dir / "page.js";
    // The order matters: the fake globals must exist before the channel script runs, and report
    // must be defined before the scenario calls it, as a const cannot be used earlier.
    test::write_text(file, std::string(fake_page) + page_channel_script("0123456789abcdef", restored) +
                               "const report = (value) => console.log(JSON.stringify(value));\n" +
                               std::string(scenario));
    os::ProcessOptions node;
    node.program = "node";
    node.args = {file.string()};
    // Hands over this process's PATH so that the bare name "node" can be looked up.
    if (const char* path = std::getenv("PATH")) node.search_path = path;
    auto ran = os::run_process(node);
    // EXPECT does not stop the function, hence the separate return below. The null it gives back
    // matches no expected value in these tests, so the caller's comparison fails as well.
    EXPECT_TRUE(ran && ran->exit_code == 0) << (ran ? ran->err : ran.error());
    if (!ran || ran->exit_code != 0) return nullptr;
    // The whole standard output is parsed as one JSON text, so a scenario must report exactly once
    // and print nothing else there.
    return Json::parse(ran->out);
}

TEST(PageChannelScript, RestoredIsTheKeptValueFrozenWhateverTheTextHolds) {
    // JSON.stringify drops undefined members, so a missing value is reported as null and the type
    // member tells it from a real null. The frozen check walks nested objects, because
    // Object.isFrozen looks at one level only. The escaped flag turns true if restored text ever
    // ran as code.
    constexpr std::string_view read_restored = R"js(
const channel = window.__TIDEWHARF__;
const frozen = (value) => typeof value !== 'object' || value === null ||
  (Object.isFrozen(value) && Object.values(value).every(frozen));
report({
  present: 'restored' in channel,
  type: typeof channel.restored,
  value: channel.restored ?? null,
  frozen: frozen(channel.restored),
  escaped: globalThis.escaped === true,
});
)js";
    struct Case {
        const char* label;
        std::optional<std::string> restored;
        Json expected;
    };
    // Fills in what holds for every case: the restored key is present, the value is frozen and
    // nothing escaped. Only the value and its typeof differ.
    const auto value = [](Json v, const char* type = "object") {
        return Json{{"present", true}, {"type", type}, {"value", v}, {"frozen", true}, {"escaped", false}};
    };
    // Text that parses as JSON comes back as its value, even a plain string or number; text that
    // does not parse comes back as undefined, just like nothing kept. The quoted `); ...` is a
    // valid JSON string and survives, while the unquoted `null); ...` is not JSON and is dropped.
    // Each of the two invalid UTF-8 bytes becomes one U+FFFD.
    const Case cases[] = {
        {"nothing kept", std::nullopt, value(nullptr, "undefined")},
        {"the page's state", R"({"view":"settings","settingsDraft":{"auto_restart":false,"list":[1,{"a":2}]}})",
         value(Json::parse(R"({"view":"settings","settingsDraft":{"auto_restart":false,"list":[1,{"a":2}]}})"))},
        {"text that tries to end the literal: a JSON string, nothing more", R"("); globalThis.escaped = true; (")",
         value("); globalThis.escaped = true; (", "string")},
        {"text that tries to end the call", "null); globalThis.escaped = true; (null", value(nullptr, "undefined")},
        {"a line separator, a closing tag and quotes inside a string",
         "{\"text\":\"a\u2028b</script>\\\"c\\\\\"}", value(Json{{"text", "a\u2028b</script>\"c\\"}})},
        {"bytes that are not UTF-8", "{\"text\":\"\xff\xfe\"}", value(Json{{"text", "\ufffd\ufffd"}})},
        {"not JSON", "{view: 'logs'}", value(nullptr, "undefined")},
        {"a plain number", "42", value(42, "number")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run_page_channel(c.restored, read_restored), c.expected) << c.label;
    }
}

TEST(PageChannelScript, TheSnapshotIsTheLastProvidersAnswerAsJsonText) {
    // A later keep replaces the earlier provider, so the snapshot shows the settings view, not the
    // logs. A provider that throws or returns undefined gives null instead of an error. The
    // snapshot is JSON text inside the reported JSON, hence the doubled quoting in the expected
    // value.
    const Json seen = run_page_channel(std::nullopt, R"js(
const channel = window.__TIDEWHARF__;
const seen = { none: channel.__snapshot() };
try {
  channel.keep('not a function');
} catch (error) {
  seen.refused = error instanceof TypeError;
}
channel.keep(() => ({ view: 'logs' }));
channel.keep(() => ({ view: 'settings', settingsDraft: { auto_restart: false } }));
seen.last = channel.__snapshot();
channel.keep(() => { throw new Error('broken'); });
console.error = () => {};
seen.throwing = channel.__snapshot();
channel.keep(() => undefined);
seen.undefined = channel.__snapshot();
seen.hidden = Object.keys(channel).includes('__snapshot');
report(seen);
)js");
    EXPECT_EQ(seen, Json::parse(R"({"none": null, "refused": true,
        "last": "{\"view\":\"settings\",\"settingsDraft\":{\"auto_restart\":false}}",
        "throwing": null, "undefined": null, "hidden": false})"));
}

TEST(PageChannelScript, HeldEventsWaitInOrderForTheirFirstListenerOthersAreNot) {
    // The third argument of __dispatch marks an event to be held. The unheld log entry sent before
    // anyone listens is lost, and the held ones arrive in dispatch order although the page
    // subscribes to show-logs first. Nothing has arrived right after the first two listen calls,
    // so atListen is 0; the zero timeouts let pending deliveries finish before the results are
    // read.
    const Json seen = run_page_channel(std::nullopt, R"js(
const channel = window.__TIDEWHARF__;
const got = [];
const record = (name) => (payload) => got.push([name, payload]);
// The host delivers what it held for the page before the page listens.
channel.__dispatch('show-qr', 'null', true);
channel.__dispatch('log-entry', '{"message":"while away"}', false);
channel.__dispatch('show-logs', '{"n":2}', true);
channel.__dispatch('show-qr', '{"n":3}', true);
// The page subscribes to its events in its own order, in one go.
channel.listen('show-logs', record('show-logs'));
channel.listen('log-entry', record('log-entry'));
const atListen = got.length;
channel.listen('show-qr', record('show-qr'));
setTimeout(() => {
  const first = [...got];
  // Kept only for the first listener; an event nobody holds goes at once.
  channel.listen('show-qr', record('late show-qr'));
  channel.__dispatch('log-entry', '{"message":"now"}', false);
  setTimeout(() => report({ atListen, first, after: got.slice(first.length) }), 0);
}, 0);
)js");
    EXPECT_EQ(seen, Json::parse(R"({"atListen": 0,
        "first": [["show-qr", null], ["show-logs", {"n": 2}], ["show-qr", {"n": 3}]],
        "after": [["log-entry", {"message": "now"}]]})"));
}

TEST(PageChannelScript, AHeldEventForAPageAlreadyListeningArrivesToo) {
    // With a listener in place the hold flag makes no difference: both dispatches arrive, once
    // each.
    const Json seen = run_page_channel(std::nullopt, R"js(
const channel = window.__TIDEWHARF__;
const got = [];
channel.listen('show-qr', () => got.push('show-qr'));
channel.__dispatch('show-qr', 'null', true);
channel.__dispatch('show-qr', 'null', false);
setTimeout(() => report(got), 0);
)js");
    EXPECT_EQ(seen, Json::parse(R"(["show-qr", "show-qr"])"));
}

}  // namespace
}  // namespace tw::desktop
