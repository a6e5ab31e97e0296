/*
 * Runs `mac_bridge_command` against a fake Node.js, a shell script that writes its arguments,
 * working directory and a few variables to a file. The fixture keeps the component root, the home
 * folder and the Node.js candidates in a temporary folder, and each test decides which candidates
 * exist. Comparing the recorded file shows what the child process really received, and the
 * script's own exit, output or delay shows how the command's end is judged.
 */
#include "bridge/command_runner.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "../support/temp_dir.h"

namespace tw::bridge {
namespace {

using namespace std::chrono_literals;
using test::read_text;
using test::TempDir;
using test::write_script;
using test::write_text;

// A component root with the bridge's entry script, and a fake Node.js that
// records how it was run and then does what `behaviour` says.
class BridgeCommand : public ::testing::Test {
protected:
    void SetUp() override {
        // The text is never executed, as the fake Node.js only prints the path it is given. The
        // file merely has to exist.
        write_text(root / "tidewharf-bridge" / "bin" / "tidewharf.js", "// stand-in\n");
        platform.home = dir / "home";
        platform.env.set("PATH", "/usr/bin:/bin");
        platform.env.set("KEPT", "yes");
        // None of these exists until a test creates it, and their order is the order of
        // preference.
        platform.node_candidates = {dir / "homebrew" / "node", dir / "local" / "node", dir / "usr" / "node"};
    }
    // The record is written before `behaviour` runs, so it is complete even when that fails or
    // hangs. Each run overwrites it. `${TIDEWHARF_RELAY-unset}` prints "unset" only for a missing
    // variable; one that is set but empty prints nothing.
    void fake_node(const fs::path& at, const std::string& behaviour = "exit 0\n") {
        write_script(at, "#!/bin/sh\n"
                         "{ printf '%s\\n' \"$@\"; pwd; echo \"PATH=$PATH\"; echo \"KEPT=$KEPT\";\n"
                         "  echo \"RELAY=${TIDEWHARF_RELAY-unset}\"; } > \"" +
                             (dir / "record").string() + "\"\n" + behaviour);
    }
    std::string record() { return read_text(dir / "record"); }

    TempDir dir;
    fs::path root = dir / "components";
    os::Platform platform;
};

TEST_F(BridgeCommand, RunsTheScriptWithTheActionInTheBridgeDirectory) {
    fake_node(dir / "local" / "node");
    // The spaces around the address are deliberate: the expected record shows them reaching the
    // variable untrimmed.
    auto started = mac_bridge_command(platform, root / "tidewharf-bridge", "start", std::string(" wss://r.example/x "));
    ASSERT_TRUE(started.ok()) << started.error();
    const fs::path bridge_dir = root / "tidewharf-bridge";
    const std::string home = (dir / "home").string();
    // The lines follow the order in which the script prints them: script path, action, working
    // directory, then the variables. PATH begins with the folder of the Node.js that was found,
    // goes on with the fixed and per-user folders, and ends with the host's own PATH.
    EXPECT_EQ(record(), (bridge_dir / "bin" / "tidewharf.js").string() + "\nstart\n" + bridge_dir.string() + "\n" +
                            "PATH=" + (dir / "local").string() + ":/opt/homebrew/bin:/usr/local/bin:" + home +
                            "/.local/bin:" + home + "/.bun/bin:/usr/bin:/bin\nKEPT=yes\n"
                            "RELAY= wss://r.example/x \n");
}

TEST_F(BridgeCommand, StopCarriesOnlyTheHostsOwnRelayVariable) {
    fake_node(dir / "usr" / "node");
    // Without a relay argument the variable is not created, but one that the host already has is
    // still passed on, as the second half shows.
    ASSERT_TRUE(mac_bridge_command(platform, root / "tidewharf-bridge", "stop", std::nullopt).ok());
    EXPECT_NE(record().find("\nstop\n"), std::string::npos);
    EXPECT_NE(record().find("RELAY=unset"), std::string::npos);

    platform.env.set("TIDEWHARF_RELAY", "ws://inherited");
    ASSERT_TRUE(mac_bridge_command(platform, root / "tidewharf-bridge", "stop", std::nullopt).ok());
    EXPECT_NE(record().find("RELAY=ws://inherited"), std::string::npos);
}

// Without a home folder the per-user folders have no place, and without a
// usable PATH of the host's nothing follows them: neither leaves Node.js an
// empty or relative entry, which would name the bridge folder or one under
// it.
TEST_F(BridgeCommand, ThePathHoldsNoEmptyOrRelativeEntry) {
    fake_node(dir / "local" / "node");
    platform.home.reset();
    // The line breaks at both ends make this match a whole line, so an extra entry or a trailing
    // colon would fail the test.
    const std::string expected = "\nPATH=" + (dir / "local").string() + ":/opt/homebrew/bin:/usr/local/bin\n";
    // The host's PATH is in turn unset, not valid UTF-8, empty, and made up solely of empty or
    // relative entries (":.:bin" splits into "", "." and "bin"). In the second case even the
    // absolute "/a" is dropped, because the whole value is unusable.
    for (const std::optional<std::string>& inherited :
         {std::optional<std::string>(), std::optional<std::string>("/a:\xff"), std::optional<std::string>(""),
          std::optional<std::string>(":.:bin")}) {
        SCOPED_TRACE("host PATH " + inherited.value_or("unset"));
        if (inherited)
            platform.env.set("PATH", *inherited);
        else
            platform.env.unset("PATH");
        ASSERT_TRUE(mac_bridge_command(platform, root / "tidewharf-bridge", "start", std::string("ws://a")).ok());
        EXPECT_NE(record().find(expected), std::string::npos) << record();
    }
}

// The directory at the first candidate is passed over, and the third candidate would fail the
// command, so success proves that the second one ran.
TEST_F(BridgeCommand, FirstRegularFileAmongTheCandidatesWins) {
    fs::create_directories(dir / "homebrew" / "node");  // a directory is not Node.js
    fake_node(dir / "local" / "node", "exit 0\n");
    write_script(dir / "usr" / "node", "#!/bin/sh\necho 'wrong node' >&2\nexit 1\n");
    EXPECT_TRUE(mac_bridge_command(platform, root / "tidewharf-bridge", "start", std::string("ws://a")).ok());
}

TEST_F(BridgeCommand, ErrorsInTheirOrder) {
    // Node.js on the user's PATH does not count.
    fake_node(dir / "home" / ".nvm" / "node");
    platform.env.set("PATH", (dir / "home" / ".nvm").string());
    auto no_node = mac_bridge_command(platform, root / "tidewharf-bridge", "start", std::string("ws://a"));
    EXPECT_EQ(no_node.error(), "Node.js is required to run the Bridge. Install Node.js 18 or newer.");

    // Node.js is still missing here, yet the error names the script: the script is looked for
    // first.
    auto no_script = mac_bridge_command(platform, dir / "nowhere" / "tidewharf-bridge", "start", std::string("ws://a"));
    EXPECT_EQ(no_script.error(), "Bridge runtime is missing from the application bundle.");

    // A dangling link is no script either.
    fs::create_directories(dir / "linked" / "tidewharf-bridge" / "bin");
    fs::create_symlink(dir / "gone.js", dir / "linked" / "tidewharf-bridge" / "bin" / "tidewharf.js");
    fake_node(dir / "usr" / "node");
    EXPECT_EQ(mac_bridge_command(platform, dir / "linked" / "tidewharf-bridge", "start", std::string("ws://a")).error(),
              "Bridge runtime is missing from the application bundle.");

    // This file comes before the working `usr` candidate. It is chosen because it is a regular
    // file, and its failure to start is reported without trying the next one.
    write_text(dir / "local" / "node", "not executable");
    auto cannot_run = mac_bridge_command(platform, root / "tidewharf-bridge", "start", std::string("ws://a"));
    ASSERT_FALSE(cannot_run.ok());
    // Only the prefix is compared, as the rest describes the reason the start failed.
    EXPECT_TRUE(cannot_run.error().starts_with("Could not run Bridge: ")) << cannot_run.error();
}

TEST_F(BridgeCommand, FailureIsTheTrimmedErrorOutput) {
    struct Case {
        std::string behaviour;
        std::string error;
    };
    // The error is standard error alone, trimmed at both ends. It may be empty, standard output
    // never enters it, an invalid byte such as \377 becomes the replacement character U+FFFD, and
    // death by a signal counts as a failure like a non-zero exit.
    const Case cases[] = {
        {"printf '  relay refused\\n' >&2\nexit 1\n", "relay refused"},
        {"exit 1\n", ""},
        {"echo 'a long report' ; printf '\\t\\377 bad \\n' >&2; exit 2\n", "\xEF\xBF\xBD bad"},
        {"echo killed >&2; kill -9 $$\n", "killed"},
    };
    for (const auto& c : cases) {
        fake_node(dir / "usr" / "node", c.behaviour);
        auto result = mac_bridge_command(platform, root / "tidewharf-bridge", "start", std::string("ws://a"));
        ASSERT_FALSE(result.ok()) << c.behaviour;
        EXPECT_EQ(result.error(), c.error) << c.behaviour;
    }
    // Two million bytes are more than a pipe usually holds, so a command whose output nobody
    // drained would hang here. Text on standard error does not make a zero exit a failure.
    fake_node(dir / "usr" / "node", "head -c 2000000 /dev/zero; echo noise >&2; exit 0\n");
    EXPECT_TRUE(mac_bridge_command(platform, root / "tidewharf-bridge", "start", std::string("ws://a")).ok());
}

TEST_F(BridgeCommand, ReturnsWhenTheCommandExitsThoughItsServiceLivesOn) {
    // The background `sleep` inherits the script's output streams and holds them open for ten
    // seconds. Waiting for the streams to close would therefore exceed the eight-second bound
    // below, while waiting for the exit alone stays well under it.
    fake_node(dir / "usr" / "node", "sleep 10 &\nexit 0\n");
    const auto began = std::chrono::steady_clock::now();
    EXPECT_TRUE(mac_bridge_command(platform, root / "tidewharf-bridge", "start", std::string("ws://a")).ok());
    EXPECT_LT(std::chrono::steady_clock::now() - began, 8s);
}

TEST_F(BridgeCommand, HangingCommandIsStoppedWithAClearError) {
    // `exec` replaces the shell, so the process that is stopped is the sleeping one itself and no
    // child of it stays behind.
    fake_node(dir / "usr" / "node", "exec sleep 30\n");
    auto result = mac_bridge_command(platform, root / "tidewharf-bridge", "stop", std::nullopt, 1s);
    EXPECT_EQ(result.error(), "Bridge stop did not finish within 1 seconds and was stopped.");
}

}  // namespace
}  // namespace tw::bridge
