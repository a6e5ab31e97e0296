/*
 * Checks that a bridge folder gets its npm dependencies installed once, and what is logged on the
 * way. A folder without package.json, or with node_modules in place, is ready without a run;
 * otherwise the first fixed npm location that is a file is used, then the search path. The fixture
 * supplies fake npm scripts that write down how they were called, so the tests read the `record`
 * folder and the collected log lines after each run. Failure is a false result with an error line
 * after the opening info line.
 */
#include "runtime/dependencies.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <utility>
#include <vector>

#include "fixtures.h"

namespace tw::runtime {
namespace {

using test::read_text;
using test::TempDir;
using test::write_script;
using test::write_text;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Pair;
using ::testing::StartsWith;

// A bridge directory with a package.json and no dependencies, three fixed
// npm locations that hold nothing yet, and a search path whose first folder
// is empty. Fake npm programs record how they were run into `record`.
class EnsureDeps : public ::testing::Test {
protected:
    EnsureDeps() {
        write_text(bridge / "package.json", R"({"name": "tidewharf-bridge"})");
        fs::create_directories(record);
        fs::create_directories(path_bin);
        platform.npm_candidates = {dir / "opt" / "npm", dir / "local" / "npm", dir / "usr" / "npm"};
        // The fakes need cat and mkdir from the system folders.
        platform.env.set("PATH", path_bin.string() + ":/usr/bin:/bin");
        // The space in the value shows that a variable reaches npm whole, without being split.
        platform.env.set("FOO", "bar baz");
        platform.env.set("RECORD", record.string());
    }

    // An npm that notes its name, arguments, directory, environment and
    // input, then does `body`. It finds `record` through the environment it
    // was given.
    void write_npm(const fs::path& path, const std::string& body = "mkdir node_modules\n") {
        // printf repeats its format for each argument, so the brackets show where one argument
        // ends and the next begins. cat returns only at the end of input, so the script would hang
        // if npm were left with an open input. `body` comes last, which means the notes are
        // complete even when it fails or kills the script.
        write_script(path, R"(#!/bin/sh
printf '%s' "$0" > "$RECORD/program"
printf '[%s]' "$@" > "$RECORD/args"
pwd > "$RECORD/cwd"
printf '%s|%s' "$FOO" "$PATH" > "$RECORD/env"
cat > "$RECORD/stdin"
)" + body);
    }

    bool run() {
        // Keeps the lines in the order they were logged. The level arrives as a view and is copied
        // into a string of its own.
        return ensure_deps(platform, bridge, [this](std::string_view level, std::string message) {
            logs.emplace_back(std::string(level), std::move(message));
        });
    }

    // `program` is the first note a fake writes, so its presence means some fake was started. It
    // stays until removed, so a test that calls run() twice has to delete it in between.
    bool npm_ran() const { return fs::exists(record / "program"); }

    // Has to stay the first member: the ones below are built from it in declaration order, and it
    // is destroyed after them.
    TempDir dir;
    os::Platform platform = test::platform_in(dir);
    fs::path bridge = dir / "runtime" / "tidewharf-bridge";
    fs::path record = dir / "record";
    fs::path path_bin = dir / "path-bin";
    std::vector<std::pair<std::string, std::string>> logs;
};

TEST_F(EnsureDeps, WithoutPackageJsonIsReadyAndQuiet) {
    fs::remove(bridge / "package.json");
    // A working npm is in place, so the missing note shows that it was not called, not that none
    // was found.
    write_npm(platform.npm_candidates[0]);
    EXPECT_TRUE(run());
    EXPECT_TRUE(logs.empty());
    EXPECT_FALSE(npm_ran());
}

struct InstalledCase {
    const char* name;
    // Creates node_modules in one particular form; `elsewhere` is a spare path for a link to point
    // to. A plain function pointer suffices because the lambdas capture nothing.
    void (*make)(const fs::path& node_modules, const fs::path& elsewhere);
};

void PrintTo(const InstalledCase& c, std::ostream* os) { *os << c.name; }

// EnsureDeps already derives from Test, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class InstalledAlready : public EnsureDeps, public ::testing::WithParamInterface<InstalledCase> {};

TEST_P(InstalledAlready, IsReadyWithoutRunningNpm) {
    GetParam().make(bridge / "node_modules", dir / "elsewhere");
    write_npm(platform.npm_candidates[0]);
    EXPECT_TRUE(run());
    EXPECT_TRUE(logs.empty());
    EXPECT_FALSE(npm_ran());
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, InstalledAlready,
    ::testing::Values(InstalledCase{"empty directory",
                                    [](const fs::path& nm, const fs::path&) { fs::create_directory(nm); }},
                      InstalledCase{"regular file", [](const fs::path& nm, const fs::path&) { write_text(nm, ""); }},
                      InstalledCase{"link to a directory", [](const fs::path& nm, const fs::path& elsewhere) {
                                        // The target has to exist, because a link that leads
                                        // nowhere counts as not installed.
                                        fs::create_directories(elsewhere);
                                        fs::create_directory_symlink(elsewhere, nm);
                                    }}));

// Four places are filled and only the second may be picked: the first is a folder, and the third
// and the search path come later in the order.
TEST_F(EnsureDeps, InstallsWithTheFirstFixedLocationThatIsAFile) {
    fs::create_directories(platform.npm_candidates[0]);  // a folder is passed over
    write_npm(dir / "real-npm");
    fs::create_directories(platform.npm_candidates[1].parent_path());
    fs::create_symlink(dir / "real-npm", platform.npm_candidates[1]);  // a link to a file counts
    write_npm(platform.npm_candidates[2]);
    write_npm(path_bin / "npm");

    EXPECT_TRUE(run());
    // $0 holds the path that was run, so this also shows that the link is run under its own name
    // and not resolved to real-npm.
    EXPECT_EQ(read_text(record / "program"), platform.npm_candidates[1].string());
    EXPECT_EQ(read_text(record / "args"), "[install][--no-audit][--no-fund][--silent]");
    // pwd prints the real directory, while the temporary folder may itself be reached through a
    // link, so the expected path is made canonical first.
    EXPECT_EQ(read_text(record / "cwd"), fs::canonical(bridge).string() + "\n");
    EXPECT_EQ(read_text(record / "env"), "bar baz|" + *platform.env.get("PATH"));
    // An empty note means that npm saw the end of its input at once.
    EXPECT_EQ(read_text(record / "stdin"), "");
    EXPECT_THAT(logs, ElementsAre(Pair("info", "Installing dependencies in " + bridge.string() + "..."),
                                  Pair("info", "Dependencies installed in " + bridge.string())));

    // Installed now: the next call neither runs npm nor logs.
    fs::remove(record / "program");
    // Without this the two lines of the first call would still be there and hide whether the
    // second call is quiet.
    logs.clear();
    EXPECT_TRUE(run());
    EXPECT_FALSE(npm_ran());
    EXPECT_TRUE(logs.empty());
}

TEST_F(EnsureDeps, FallsBackToNpmOnTheSearchPath) {
    write_npm(path_bin / "npm");
    EXPECT_TRUE(run());
    EXPECT_EQ(read_text(record / "program"), (path_bin / "npm").string());
    EXPECT_EQ(logs.size(), 2u);
}

// npm runs in the bridge folder, which the user may choose: an empty or
// relative entry of the host's PATH must not make it, or the scripts it
// runs, look names up there.
TEST_F(EnsureDeps, NpmsPathHoldsNoEmptyOrRelativeEntry) {
    write_npm(path_bin / "npm");
    // Split at the colons this gives an empty entry, path_bin, an empty one, node_modules/.bin,
    // /usr/bin, a dot, /bin and a last empty one. Only the three absolute entries may remain, in
    // the same order.
    platform.env.set("PATH", ":" + path_bin.string() + "::node_modules/.bin:/usr/bin:.:/bin:");
    EXPECT_TRUE(run());
    EXPECT_EQ(read_text(record / "env"), "bar baz|" + path_bin.string() + ":/usr/bin:/bin");
}

TEST_F(EnsureDeps, ADanglingNodeModulesLinkCountsAsMissing) {
    fs::create_symlink(dir / "gone", bridge / "node_modules");
    // This npm creates nothing, yet the call succeeds: the result follows npm's exit status and
    // not a second look for node_modules.
    write_npm(platform.npm_candidates[0], "exit 0\n");
    EXPECT_TRUE(run());
    EXPECT_TRUE(npm_ran());
}

TEST_F(EnsureDeps, NpmNowhereIsAnErrorLine) {
    // Drops the system folders, so that an npm installed on the machine running the tests cannot
    // be found.
    platform.env.set("PATH", path_bin.string());
    EXPECT_FALSE(run());
    EXPECT_THAT(logs, ElementsAre(Pair("info", "Installing dependencies in " + bridge.string() + "..."),
                                  Pair("error", StartsWith("Failed to run npm install: "))));
}

// A fixed location is chosen because it is a file, before anyone knows whether it can run. When
// starting it fails there is no second try with the search path, and the error names the chosen
// file.
TEST_F(EnsureDeps, AFixedLocationThatCannotRunIsAnErrorLine) {
    write_text(platform.npm_candidates[0], "not a program");
    write_npm(path_bin / "npm");
    EXPECT_FALSE(run());
    EXPECT_FALSE(npm_ran()) << "the file was chosen, not the search path";
    EXPECT_THAT(logs, ElementsAre(Pair("info", "Installing dependencies in " + bridge.string() + "..."),
                                  Pair("error", AllOf(StartsWith("Failed to run npm install: "),
                                                      HasSubstr(platform.npm_candidates[0].string())))));
}

struct NpmFailure {
    const char* name;
    // Shell text that takes the place of the default mkdir, run after the notes are written.
    std::string body;
    std::string message;
};

void PrintTo(const NpmFailure& c, std::ostream* os) { *os << c.name; }

class NpmFails : public EnsureDeps, public ::testing::WithParamInterface<NpmFailure> {};

// The message is the prefix, then the error text, then the output text, with nothing trimmed or
// put between them: " err\n" and " out " become "npm install failed:  err\n out ".
TEST_P(NpmFails, LogsItsErrorThenOutputText) {
    const auto& c = GetParam();
    write_npm(platform.npm_candidates[0], c.body);
    EXPECT_FALSE(run());
    EXPECT_THAT(logs, ElementsAre(Pair("info", "Installing dependencies in " + bridge.string() + "..."),
                                  Pair("error", c.message)));
}

// The killed script makes node_modules before it dies and still counts as a failure, so the folder
// alone does not mean success after a run. In the last row the shell's printf turns \377 into the
// byte 0xFF, which the log line shows as U+FFFD.
INSTANTIATE_TEST_SUITE_P(
    Cases, NpmFails,
    ::testing::Values(NpmFailure{"status 1, error text only", "printf 'npm ERR! code E404\\n' >&2\nexit 1\n",
                                 "npm install failed: npm ERR! code E404\n"},
                      NpmFailure{"both streams, untrimmed", "printf ' out ' \nprintf ' err\\n' >&2\nexit 2\n",
                                 "npm install failed:  err\n out "},
                      NpmFailure{"no output", "exit 1\n", "npm install failed: "},
                      NpmFailure{"killed by a signal", "printf 'partial' >&2\nmkdir node_modules\nkill -KILL $$\n",
                                 "npm install failed: partial"},
                      NpmFailure{"invalid UTF-8", "printf 'bad \\377 byte' >&2\nexit 1\n",
                                 "npm install failed: bad \xEF\xBF\xBD byte"}));

TEST(NpmFailureMessage, NotesARunStoppedForTakingTooLong) {
    // The output is filled in by hand, which spares the test a real ten-minute wait. The note
    // comes from timed_out; a run that merely died by a signal gets none, as the killed row above
    // shows.
    os::ProcessOutput output;
    output.err = "fetch ";
    output.out = "waiting";
    output.signal = SIGKILL;
    output.timed_out = true;
    EXPECT_EQ(npm_failure_message(output),
              "npm install failed: fetch waitingnpm install did not finish within 10 minutes");
}

}  // namespace
}  // namespace tw::runtime
