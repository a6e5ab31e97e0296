/*
 * Covers the notify command from its arguments to the program it starts. Fake osascript and
 * notify-send scripts in the harness's bin folder record what they were given. The command returns
 * without waiting for the notifier, so the tests look for the recorded file after the run and poll
 * until it appears.
 */
#include "shell/notification.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "../support/reaped.h"
#include "harness.h"

namespace tw::shell {
namespace {

using test::call;
using test::read_text;
using test::ShellHarness;
using test::write_script;

TEST(AppleScriptLiteral, EscapesBackslashesAndQuotesOnly) {
    EXPECT_EQ(applescript_string_literal(""), "\"\"");
    EXPECT_EQ(applescript_string_literal("plain 配对"), "\"plain 配对\"");
    EXPECT_EQ(applescript_string_literal(R"(say "hi" \ bye)"), R"("say \"hi\" \\ bye")");
    // Each input character is escaped once: a backslash and a quote become two backslashes, then a
    // backslash and a quote.
    EXPECT_EQ(applescript_string_literal("\\\""), R"("\\\"")");
    EXPECT_EQ(applescript_string_literal("line\nnext"), "\"line\nnext\"");
}

// A fake notifier that writes each argument on a line of its own.
void install_recorder(const test::fs::path& program, const test::fs::path& out) {
    // The arguments go to a ".tmp" file that is then moved into place, so wait_for_file, which
    // looks only for existence, cannot read a half-written list.
    write_script(program, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + out.string() +
                              ".tmp'\nmv '" + out.string() + ".tmp' '" + out.string() + "'\n");
}

std::string wait_for_file(const test::fs::path& path) {
    // Gives up after 500 rounds of 10 ms, about 5 s, and reads anyway, so a notifier that never
    // ran shows up in the caller's comparison.
    for (int i = 0; i < 500 && !test::fs::exists(path); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return read_text(path);
}

TEST(Notify, RunsOsascriptWithQuotedLiterals) {
    ShellHarness h;
    install_recorder(h.dir / "bin" / "osascript", h.dir / "args");
    h.run([&](desktop::HeadlessApp& app) {
        auto result = call(app, "notify", {{"title", R"(Tide "wharf")"}, {"body", R"(C:\path "x")"}});
        ASSERT_TRUE(result.ok());
        EXPECT_TRUE(result->is_null());
    });
    EXPECT_EQ(wait_for_file(h.dir / "args"),
              "-e\ndisplay notification \"C:\\\\path \\\"x\\\"\" with title \"Tide \\\"wharf\\\"\"\n");
}

TEST(Notify, FallsBackToNotifySendWithPlainArguments) {
    ShellHarness h;
    install_recorder(h.dir / "bin" / "notify-send", h.dir / "args");
    h.run([&](desktop::HeadlessApp& app) {
        ASSERT_TRUE(call(app, "notify", {{"title", "-title"}, {"body", "a \"b\""}}).ok());
    });
    // The "--" ends the options, without which a title such as "-title" would be parsed as one. No
    // escaping is needed, as no script text is built.
    EXPECT_EQ(wait_for_file(h.dir / "args"), "--\n-title\na \"b\"\n");
}

TEST(Notify, TheNotifierIsReapedWithoutBeingWaitedFor) {
    ShellHarness h;
    // $$ is the script's own process id, the one that has to be reaped.
    write_script(h.dir / "bin" / "osascript", "#!/bin/sh\necho $$ > '" + (h.dir / "pid.tmp").string() + "'\nmv '" +
                                                  (h.dir / "pid.tmp").string() + "' '" + (h.dir / "pid").string() +
                                                  "'\n");
    h.run([&](desktop::HeadlessApp& app) { ASSERT_TRUE(call(app, "notify", {{"title", "t"}, {"body", "b"}}).ok()); });
    const int pid = std::stoi(wait_for_file(h.dir / "pid"));
    EXPECT_TRUE(test::reaped_soon(pid));
}

TEST(Notify, WithoutANotifierStillSucceeds) {
    ShellHarness h;
    h.run([&](desktop::HeadlessApp& app) {
        auto result = call(app, "notify", {{"title", "t"}, {"body", "b"}});
        ASSERT_TRUE(result.ok());
        EXPECT_TRUE(result->is_null());
    });
}

}  // namespace
}  // namespace tw::shell
