/*
 * Runs the real hostctl executable on JSON request lines and checks the JSON lines it prints, its
 * exit code and its error text. A test first seeds files in its temporary folder, then calls
 * run(), which starts one process on the whole input and gathers what came out. The settings file
 * has to be in place before run(), because hostctl acts on it at launch. The input is complete
 * before the process starts, so ordering is checked from the sequence of output lines. That
 * sequence opens with two window states and the tray tooltip, so what a request causes is looked
 * for from index 3 on.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "../support/temp_dir.h"
#include "os/json.h"
#include "os/process.h"

namespace tw {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::TempDir;
using test::write_text;

// What one finished process left behind. A status of -1 means that the process could not be run or
// gave no exit code, so a test that expects 0 or 2 fails in either case.
struct Session {
    int status = -1;
    std::vector<Json> lines;
    std::string err;
};

// Feeds `input` to a real hostctl with its own HOME.
class Hostctl : public ::testing::Test {
protected:
    // Only the home folder is made here, not the .config tree below it. A test that seeds no
    // settings therefore starts from the defaults, and saving has to create the folders itself.
    Hostctl() { fs::create_directories(dir / "home"); }

    // Starts a new process on each call but keeps the folder, so a second run in the same test
    // sees the files the first one left or the test added in between. The input goes through a
    // file, so hostctl meets the end of its input after the last line and can exit without being
    // told to quit.
    Session run(const std::string& input, std::vector<std::string> args = {}) {
        write_text(dir / "input", input);
        os::ProcessOptions options;
        options.program = HOSTCTL_PATH;
        // Development mode unless a test says otherwise: the build's own
        // packaged copy lies beside the real executable.
        if (std::find(args.begin(), args.end(), "--executable") == args.end())
            args.insert(args.begin(), {"--executable", (dir / "bin" / "hostctl").string()});
        options.args = std::move(args);
        options.stdin_file = dir / "input";
        options.working_dir = dir.path();
        os::Environment env;
        // HOME leads into the temporary folder, so the settings are read and written where
        // config_file() looks and the developer's own are left alone.
        env.set("HOME", (dir / "home").string());
        env.set("PATH", "/usr/bin:/bin");
        options.env = env;
        auto output = os::run_process(options);
        EXPECT_TRUE(output.ok()) << output.error();
        // The EXPECT above records a failed start but does not stop, and an ASSERT cannot be used
        // in a function that returns a value. Returning the untouched Session avoids reading an
        // output that does not exist.
        Session session;
        if (!output) return session;
        session.status = output->exit_code.value_or(-1);
        session.err = output->err;
        // Cuts the output at its newlines and parses each piece, so plain text on standard output
        // would not pass as a line. With two lines of 7 characters each, the first newline is at 7
        // and begin moves to 8; the second is at 15 and begin moves to 16, the size, which ends
        // the loop.
        size_t begin = 0;
        while (begin < output->out.size()) {
            const size_t end = output->out.find('\n', begin);
            session.lines.push_back(Json::parse(output->out.substr(begin, end - begin)));
            begin = end + 1;
        }
        return session;
    }

    fs::path config_file() const { return dir / "home" / ".config" / "tidewharf-host" / "config.json"; }

    // Picks the lines that have the key, in the order they were printed. "reply" finds answers
    // that name a command, whether they succeeded or not; "error" finds refusals, including those
    // of lines too broken to have a name.
    static std::vector<Json> with_key(const Session& s, const char* key) {
        std::vector<Json> out;
        for (const auto& line : s.lines)
            if (line.contains(key)) out.push_back(line);
        return out;
    }

    // GoogleTest builds a new fixture for each test, so no test sees the settings of another.
    TempDir dir;
};

// No settings are seeded, so setup_completed is false and the first-run event is printed, after
// the reply although nothing in the input asked for it. Most other tests seed setup_completed as
// true, which keeps this extra line out of their output.
TEST_F(Hostctl, GetConfigPrintsTheDefaultsAndFirstRunComesAtTheEnd) {
    const Session s = run("{\"invoke\":\"get_config\"}\n");
    EXPECT_EQ(s.status, 0) << s.err;
    ASSERT_EQ(s.lines.size(), 5u);
    EXPECT_EQ(s.lines[0].dump(), R"({"window_state":{"visible":true,"focused":false}})");
    EXPECT_EQ(s.lines[1].dump(), R"({"window_state":{"visible":true,"focused":true}})");
    // The setup hook's live status puts the state word into the tray.
    EXPECT_EQ(s.lines[2].dump(), R"({"tray_tooltip":"Tidewharf Host · 已停止"})");
    EXPECT_EQ(s.lines[3].dump(),
              R"({"reply":"get_config","ok":true,"value":{"remote_relay_url":"","auto_start":false,)"
              R"("auto_restart":false,"start_minimized":false,"launch_at_startup":false,"setup_completed":false,)"
              R"("bridge_path":null,"log_level":"info","auto_check_updates":true}})");
    EXPECT_EQ(s.lines[4].dump(), R"({"event":"first-run","payload":null})");
}

// The setup hook follows the bridge's state before it acts on the settings
// that act at launch, whose lines come after the tray's first state.
TEST_F(Hostctl, TheTrayShowsTheStateBeforeTheLaunchSettingsAct) {
    // The fresh home holds no login entry yet, so a launch setting that is on has something to
    // write and to log.
    write_text(config_file(), R"({"setup_completed": true, "launch_at_startup": true})");
    const Session s = run("");
    EXPECT_EQ(s.status, 0) << s.err;
    ASSERT_GE(s.lines.size(), 4u);
    EXPECT_EQ(s.lines[2].dump(), R"({"tray_tooltip":"Tidewharf Host · 已停止"})");
    EXPECT_EQ(s.lines[3]["event"], "log-entry");
    // Only the start of the message is compared, because the rest is a path inside the temporary
    // folder, which differs between runs.
    EXPECT_TRUE(s.lines[3]["payload"]["message"].get<std::string>().starts_with("Launch at login is on: wrote "));
}

// The three ids are a number, a string and an array: an id comes back as the JSON value it was,
// not as text. The third command fails on its http scheme and must leave the URL saved by the
// first one alone.
TEST_F(Hostctl, SaveWritesTheFileAndRepliesCarryTheirIds) {
    const Session s = run(
        "{\"invoke\":\"save_config_cmd\",\"id\":7,\"args\":{\"config\":{\"remote_relay_url\":\"wss://r.example\"}}}\n"
        "{\"invoke\":\"complete_setup\",\"id\":\"two\"}\n"
        "{\"invoke\":\"set_remote_relay_url\",\"id\":[3],\"args\":{\"url\":\"http://x\"}}\n");
    EXPECT_EQ(s.status, 0);
    const auto replies = with_key(s, "reply");
    ASSERT_EQ(replies.size(), 3u);
    EXPECT_EQ(replies[0].dump(), R"({"reply":"save_config_cmd","id":7,"ok":true,"value":null})");
    EXPECT_EQ(replies[1].dump(), R"({"reply":"complete_setup","id":"two","ok":true,"value":null})");
    EXPECT_EQ(replies[2].dump(),
              R"({"reply":"set_remote_relay_url","id":[3],"ok":false,"error":"Remote URL must start with ws:// or wss://"})");
    // The file is the sum of the commands. The first gave only the relay URL, so the other keys
    // were filled with defaults; the second then turned setup_completed to true. The text is
    // compared whole, so key order and indentation count too.
    EXPECT_EQ(read_text(config_file()),
              "{\n  \"remote_relay_url\": \"wss://r.example\",\n  \"auto_start\": false,\n  \"auto_restart\": false,\n"
              "  \"start_minimized\": false,\n  \"launch_at_startup\": false,\n  \"setup_completed\": true,\n"
              "  \"bridge_path\": null,\n  \"log_level\": \"info\",\n  \"auto_check_updates\": true\n}");
}

TEST_F(Hostctl, EventsComeBeforeTheReplyOfTheCommandThatCausedThem) {
    write_text(config_file(), R"({"setup_completed": true})");
    const Session s = run("{\"invoke\":\"set_remote_relay_url\",\"args\":{\"url\":\"wss://r.example\"}}\n");
    // Three opening lines, the log entry and the reply make five. A reply printed before its log
    // entry would swap the last two.
    ASSERT_EQ(s.lines.size(), 5u);
    EXPECT_TRUE(s.lines[2].contains("tray_tooltip"));
    EXPECT_EQ(s.lines[3]["event"], "log-entry");
    EXPECT_EQ(s.lines[3]["payload"]["message"], "Remote relay URL updated");
    EXPECT_EQ(s.lines[4]["reply"], "set_remote_relay_url");
}

// Ten lines go in: eight bad ones, an empty one that is skipped without an answer, and a good one.
// That is why eight errors are expected and not nine.
TEST_F(Hostctl, BadLinesGetAnErrorAndTheDriverGoesOn) {
    write_text(config_file(), R"({"setup_completed": true})");
    const Session s = run(
        "not json\n[1]\n{\"invoke\":3}\n{\"invoke\":\"get_logs\",\"args\":[]}\n{\"tray_pointer\":{\"button\":\"up\"}}\n"
        "{\"window\":\"open\"}\n{\"sleep_ms\":-1}\n{\"what\":1}\n\n{\"invoke\":\"get_logs\",\"id\":null}\n");
    EXPECT_EQ(s.status, 0);
    const auto errors = with_key(s, "error");
    ASSERT_EQ(errors.size(), 8u);
    for (const auto& e : errors) {
        EXPECT_EQ(e["ok"], false);
        // None of the bad lines has an id, so none may appear in the answers. The last line has an
        // id of null, which is present and comes back as null: a missing id and a null id are
        // different things.
        EXPECT_FALSE(e.contains("id"));
        // Only the line with a command's name is refused under that name.
        EXPECT_EQ(e.contains("reply"), e["error"] == "\"args\" must be a JSON object") << e.dump();
    }
    // The empty list also shows that the refusals above were not written to the log.
    EXPECT_EQ(s.lines.back().dump(), R"({"reply":"get_logs","id":null,"ok":true,"value":[]})");
}

// A driver matches answers to requests by id: a refusal carries the line's
// id, and the command's name as "reply", as far as the line has them.
TEST_F(Hostctl, RefusalsCarryTheIdAndNameOfTheirLine) {
    write_text(config_file(), R"({"setup_completed": true})");
    // 200 levels are past the limit of 128, yet short enough to keep a failing comparison
    // readable.
    const std::string deep = std::string(200, '[') + std::string(200, ']');
    // One request line, without its newline, and the exact refusal it must get. The refusal is
    // compared as text, so the order of reply, id, ok and error matters.
    struct Case {
        std::string line;
        std::string refusal;
    };
    const std::vector<Case> cases{
        {R"({"invoke":"get_logs","args":[],"id":5})",
         R"({"reply":"get_logs","id":5,"ok":false,"error":"\"args\" must be a JSON object"})"},
        {R"({"invoke":"get_config","id":"a","args":{"s":"\ud800"}})",
         R"({"reply":"get_config","id":"a","ok":false,"error":"a string holds a lone surrogate escape, which is not Unicode text"})"},
        // The id after the bad string, and a pair that is not lone.
        {R"({"args":{"s":"x\udc00y\ud83d\ude00"},"invoke":"set_remote_relay_url","id":[1,{"k":"\\ud800"}]})",
         R"({"reply":"set_remote_relay_url","id":[1,{"k":"\\ud800"}],"ok":false,"error":"a string holds a lone surrogate escape, which is not Unicode text"})"},
        {R"({"invoke":"get_logs","id":"\udc00"})",
         "{\"reply\":\"get_logs\",\"id\":\"\xEF\xBF\xBD\",\"ok\":false,\"error\":\"a string holds a lone surrogate escape, "
         "which is not Unicode text\"}"},
        {R"({"invoke":3,"id":4})", R"({"id":4,"ok":false,"error":"\"invoke\" must be a command name"})"},
        {R"({"tray":1,"id":{"n":1}})", R"({"id":{"n":1},"ok":false,"error":"\"tray\" must be a menu item id"})"},
        {R"({"sleep_ms":-1,"id":2})", R"({"id":2,"ok":false,"error":"\"sleep_ms\" must be a non-negative integer"})"},
        // Members before a syntax error are seen; after it, not.
        {R"({"invoke":"get_logs","id":7,)",
         R"({"reply":"get_logs","id":7,"ok":false,"error":"expected one JSON object per line"})"},
        {R"({"invoke":"get_logs",: "id":7})", R"({"reply":"get_logs","ok":false,"error":"expected one JSON object per line"})"},
        {"{\"invoke\":\"get_logs\",\"id\":3,\"args\":{\"s\":\"\xff\"}}",
         R"({"reply":"get_logs","id":3,"ok":false,"error":"expected one JSON object per line"})"},
        {R"({"invoke":"save_config_cmd","id":8,"args":{"x":)" + deep + "}}",
         R"({"reply":"save_config_cmd","id":8,"ok":false,"error":"the line is nested deeper than 128 levels"})"},
        {R"({"invoke":"get_logs","id":)" + deep + "}",
         R"({"reply":"get_logs","ok":false,"error":"the line is nested deeper than 128 levels"})"},
        {"not json", R"({"ok":false,"error":"expected one JSON object per line"})"},
    };
    // The cases share one process, so each refusal must also leave the driver able to read the
    // next line.
    std::string input;
    for (const auto& c : cases) input += c.line + "\n";
    const Session s = run(input);
    EXPECT_EQ(s.status, 0) << s.err;
    const auto errors = with_key(s, "error");
    // The count is checked first, because the loop pairs refusals with cases by index. One missing
    // answer would shift the rest and make the later comparisons meaningless.
    ASSERT_EQ(errors.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(errors[i].dump(), cases[i].refusal) << cases[i].line;
}

TEST_F(Hostctl, TrayWindowAndQuit) {
    write_text(config_file(), R"({"setup_completed": true})");
    const Session s = run(
        "{\"window\":\"close\"}\n"
        "{\"tray_pointer\":{\"button\":\"right\",\"state\":\"up\"}}\n"
        "{\"tray_pointer\":{\"button\":\"left\",\"state\":\"down\"}}\n"
        "{\"tray_pointer\":{\"button\":\"left\",\"state\":\"up\"}}\n"
        "{\"tray\":\"show_qr\"}\n"
        "{\"tray\":\"quit\"}\n"
        "{\"invoke\":\"get_config\"}\n");
    EXPECT_EQ(s.status, 0);
    std::vector<std::string> seen;
    for (const auto& line : s.lines) seen.push_back(line.dump());
    // Closing hides the window. The right button and the left button's press print nothing; only
    // the left button's release brings the window back, as two states, first visible and then
    // focused. show_qr then adds its event alone, with no new window state. The get_config after
    // quit has no reply, which shows that reading stopped there.
    EXPECT_EQ(seen, (std::vector<std::string>{
                        R"({"window_state":{"visible":true,"focused":false}})",
                        R"({"window_state":{"visible":true,"focused":true}})",
                        R"({"tray_tooltip":"Tidewharf Host · 已停止"})",
                        R"({"window_state":{"visible":false,"focused":false}})",
                        R"({"window_state":{"visible":true,"focused":false}})",
                        R"({"window_state":{"visible":true,"focused":true}})",
                        R"({"event":"show-qr","payload":null})",
                    }))
        << "nothing is read after quit";
}

TEST_F(Hostctl, DeeplyNestedLinesAreRefusedAndTheDriverGoesOn) {
    write_text(config_file(), R"({"setup_completed": true})");
    // A parser that calls itself for each bracket would need 100000 nested calls here and could
    // run out of stack, so the depth has to be refused before that. The request after it proves
    // that the process survived.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    const Session s = run(R"({"invoke":"save_config_cmd","args":{"config":{"x":)" + deep + "}}}\n" +
                          R"({"invoke":"get_config","id":1})" + "\n");
    EXPECT_EQ(s.status, 0) << s.err;
    const auto errors = with_key(s, "error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0]["error"], "the line is nested deeper than 128 levels");
    EXPECT_EQ(errors[0]["reply"], "save_config_cmd");
    // The URL is still the default, so the refused save changed nothing.
    EXPECT_EQ(with_key(s, "value").at(0)["value"]["remote_relay_url"], "");
}

// The candidate flags replace the fixed places of Node.js and npm.
TEST_F(Hostctl, CandidateFlagsChooseNodeAndNpm) {
    write_text(config_file(), R"({"remote_relay_url": "ws://127.0.0.1:9", "setup_completed": true})");
    write_text(dir / "tidewharf-bridge" / "bin" / "tidewharf.js", "");
    write_text(dir / "tidewharf-bridge" / "package.json", "{}");
    write_text(dir / "relay" / "server.js", "");
    test::write_script(dir / "fake" / "npm", "#!/bin/sh\necho npm says no >&2\nexit 1\n");
    const std::string start = "{\"invoke\":\"start_bridge\"}\n";

    // Neither candidate leads to a working tool, and the error names the dependencies, so the
    // install is tried before a missing Node.js is reported.
    Session s = run(start, {"--node-candidates", (dir / "none").string(), "--npm-candidates",
                            (dir / "fake" / "npm").string()});
    auto replies = with_key(s, "reply");
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0]["error"], "Bridge dependencies could not be installed.");
    // The reply stays general, while the log entry carries what npm wrote to its error output,
    // newline included.
    EXPECT_EQ(with_key(s, "event").back()["payload"]["message"], "npm install failed: npm says no\n");

    // With node_modules present the install is skipped, and the same command now gets as far as
    // looking for Node.js.
    fs::create_directories(dir / "tidewharf-bridge" / "node_modules");
    // The flag takes several paths separated by colons. Neither of these two exists, so the search
    // ends without a result.
    s = run(start, {"--node-candidates", (dir / "none").string() + ":" + (dir / "none2").string()});
    replies = with_key(s, "reply");
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0]["error"], "Node.js is required to run the Bridge. Install Node.js 18 or newer.");
}

TEST_F(Hostctl, RejectsUnknownFlags) {
    // run() still puts --executable in front, so --verbose is the only flag that can be refused.
    // The usage text is expected on the error output, with exit code 2.
    const Session s = run("", {"--verbose"});
    EXPECT_EQ(s.status, 2);
    EXPECT_NE(s.err.find("usage"), std::string::npos);
}

}  // namespace
}  // namespace tw
