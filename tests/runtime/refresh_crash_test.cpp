// A refresh stopped at each step, by an error or by SIGKILL, must leave the
// old copy or the new one (or, stopped between the two renames of a file
// system that cannot exchange, the old one in the backup), never a mixture
// or nothing, and the next start must end with the new copy.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "../support/piped_child.h"
#include "os/process.h"
#include "refresh_fixtures.h"

namespace tw::runtime {
namespace {

using test::Disk;
using test::write_files;

const std::error_code io = std::make_error_code(std::errc::io_error);
const std::error_code no_exchange = std::make_error_code(std::errc::invalid_argument);
const std::string io_error = io.message();
const std::string file_exists = std::make_error_code(std::errc::file_exists).message();
const std::string not_empty = std::make_error_code(std::errc::directory_not_empty).message();

// How the disk stands when the refresh begins.
enum class Start {
    // An old runtime copy, and what earlier attempts left in both work
    // directories.
    update,
    // What a crash between the two renames leaves: no runtime directory, the
    // old copy in the backup, a half-built work directory.
    interrupted_swap,
    // Nothing yet.
    first_launch,
    // No runtime directory and what a removal of a backup stopped halfway
    // left: not a copy to put back.
    torn_backup,
};

// Whether the file system of the runtime directory can exchange two
// folders; the refresh falls back to two renames where it cannot.
enum class Fs { exchanges, cannot_exchange };

// What the application does after a refresh that answered, and at its next
// start: leftovers first, then the refresh and the removal of the old copy
// it left.
void expect_next_start_ends_with_the_new_copy(const test::RefreshHost& host) {
    remove_refresh_leftovers(host.platform);
    const auto status = refresh_runtime_from_bundle(host.platform, false);
    ASSERT_TRUE(status.ok()) << status.error();
    EXPECT_TRUE(status->runtime_current);
    remove_refresh_leftovers(host.platform);
    EXPECT_EQ(host.disk(), Disk::new_copy);
    EXPECT_FALSE(fs::exists(host.temp));
    EXPECT_FALSE(fs::exists(host.backup));
}

// The arguments of refresh_crash for a host, the file system and where to
// stop.
std::vector<std::string> crash_args(const test::RefreshHost& host, Fs fs, RefreshStep at) {
    return {fs == Fs::cannot_exchange ? "--cannot-exchange" : "--can-exchange", host.platform.config_dir->string(),
            host.platform.executable.string(), std::string(refresh_step_name(at))};
}

// Runs refresh_crash with `args` and expects it killed where they say.
void expect_killed(std::vector<std::string> args) {
    os::ProcessOptions crash;
    crash.program = TW_REFRESH_CRASH;
    crash.args = std::move(args);
    crash.timeout = std::chrono::seconds(60);
    const auto run = os::run_process(crash);
    ASSERT_TRUE(run.ok()) << run.error();
    EXPECT_FALSE(run->timed_out);
    ASSERT_EQ(run->signal, SIGKILL) << "the refresh ended with exit code " << run->exit_code.value_or(-1) << ": "
                                    << run->err;
}

struct StopCase {
    const char* name;
    Start start;
    Fs fs;
    RefreshStep at;
    // A step that fails before `at`, to reach the steps that only run after
    // a failure.
    std::optional<RefreshStep> failed_before;
    // What the refresh returns when `at` fails; empty when it succeeds all
    // the same. "{host}", "{runtime}" and "{temp}" stand for those folders.
    std::string error;
    Disk after_error;
    Disk after_kill;
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class RefreshStop : public ::testing::TestWithParam<StopCase> {
protected:
    void SetUp() override {
        switch (GetParam().start) {
            case Start::update:
                write_files(host.runtime, test::old_runtime_files());
                write_files(host.temp, test::leftover_files());
                write_files(host.backup, test::leftover_files());
                break;
            case Start::interrupted_swap:
                write_files(host.backup, test::old_runtime_files());
                write_files(host.temp, test::leftover_files());
                break;
            case Start::first_launch:
                break;
            case Start::torn_backup:
                write_files(host.backup, test::leftover_files());
                break;
        }
    }

    std::string expected_error() const {
        std::string text = GetParam().error;
        for (const auto& [key, value] : {std::pair<std::string, fs::path>{"{host}", host.host},
                                         {"{runtime}", host.runtime},
                                         {"{temp}", host.temp}})
            for (size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), value.string());
        return text;
    }

    test::RefreshHost host;
};

TEST_P(RefreshStop, AnErrorLeavesAUsableCopyAndTheNextRefreshEndsWithTheNewOne) {
    const auto& c = GetParam();
    bool reached = false;
    const auto status = [&] {
        const test::ScopedFaultHook hook([&](RefreshStep step) -> std::error_code {
            reached = reached || step == c.at;
            if (step == c.at || step == c.failed_before) return io;
            if (step == RefreshStep::exchange && c.fs == Fs::cannot_exchange) return no_exchange;
            return {};
        });
        return refresh_runtime_from_bundle(host.platform, false);
    }();

    ASSERT_TRUE(reached) << "the refresh never came to " << refresh_step_name(c.at);
    if (c.error.empty()) {
        EXPECT_TRUE(status.ok()) << status.error();
    } else {
        ASSERT_FALSE(status.ok());
        EXPECT_EQ(status.error(), expected_error());
    }
    EXPECT_EQ(host.disk(), c.after_error);
    expect_next_start_ends_with_the_new_copy(host);
}

TEST_P(RefreshStop, AKillLeavesARecoverableCopyAndTheNextRefreshEndsWithTheNewOne) {
    const auto& c = GetParam();
    auto args = crash_args(host, c.fs, c.at);
    if (c.failed_before) args.emplace_back(refresh_step_name(*c.failed_before));
    ASSERT_NO_FATAL_FAILURE(expect_killed(std::move(args)));
    EXPECT_EQ(host.disk(), c.after_kill);
    expect_next_start_ends_with_the_new_copy(host);
}

using S = RefreshStep;
// clang-format off
INSTANTIATE_TEST_SUITE_P(Steps, RefreshStop, ::testing::Values(
    StopCase{"update_create_parent", Start::update, Fs::exchanges, S::create_parent, {},
             "runtime parent create failed: " + io_error, Disk::old_copy, Disk::old_copy},
    // The leftover work directory stays, and the copy is not built into it.
    StopCase{"update_remove_stale_temp", Start::update, Fs::exchanges, S::remove_stale_temp, {},
             "runtime temp create failed: " + file_exists, Disk::old_copy, Disk::old_copy},
    // The leftover backup stays; the exchange never uses it, and the next
    // start removes it.
    StopCase{"update_remove_stale_backup_exchanging", Start::update, Fs::exchanges, S::remove_stale_backup, {},
             "", Disk::new_copy, Disk::old_copy},
    // The leftover backup stays, so the runtime directory cannot be moved there.
    StopCase{"update_remove_stale_backup", Start::update, Fs::cannot_exchange, S::remove_stale_backup, {},
             "runtime backup failed: " + not_empty, Disk::old_copy, Disk::old_copy},
    StopCase{"update_create_temp", Start::update, Fs::exchanges, S::create_temp, {},
             "runtime temp create failed: " + io_error, Disk::old_copy, Disk::old_copy},
    StopCase{"update_copy_relay", Start::update, Fs::exchanges, S::copy_relay, {},
             "relay copy failed: " + io_error, Disk::old_copy, Disk::old_copy},
    StopCase{"update_copy_bridge", Start::update, Fs::exchanges, S::copy_bridge, {},
             "bridge copy failed: " + io_error, Disk::old_copy, Disk::old_copy},
    StopCase{"update_copy_manifest", Start::update, Fs::exchanges, S::copy_manifest, {},
             "manifest copy failed: " + io_error, Disk::old_copy, Disk::old_copy},
    StopCase{"update_flush_temp", Start::update, Fs::exchanges, S::flush_temp, {},
             "runtime temp flush failed: " + io_error, Disk::old_copy, Disk::old_copy},
    StopCase{"update_exchange", Start::update, Fs::exchanges, S::exchange, {},
             "runtime replace failed: cannot exchange {runtime} with {temp}: " + io_error,
             Disk::old_copy, Disk::old_copy},
    // Exchanged, but whether that is on disk is unknown: the old copy goes back.
    StopCase{"update_sync_exchange", Start::update, Fs::exchanges, S::sync_exchange, {},
             "runtime replace failed: cannot flush {host}: " + io_error, Disk::old_copy, Disk::new_copy},
    StopCase{"update_exchange_back", Start::update, Fs::exchanges, S::exchange_back, S::sync_exchange,
             "runtime replace failed: cannot flush {host}: " + io_error + ", nor put the previous {runtime} back: " +
                 io_error + "; it holds the new one",
             Disk::new_copy, Disk::new_copy},
    StopCase{"update_sync_exchange_back", Start::update, Fs::exchanges, S::sync_exchange_back, S::sync_exchange,
             "runtime replace failed: cannot flush {host}: " + io_error, Disk::old_copy, Disk::old_copy},
    StopCase{"update_backup_rename", Start::update, Fs::cannot_exchange, S::backup_rename, {},
             "runtime backup failed: " + io_error, Disk::old_copy, Disk::old_copy},
    StopCase{"update_sync_backup", Start::update, Fs::cannot_exchange, S::sync_backup, {},
             "runtime backup failed: " + io_error, Disk::old_copy, Disk::old_in_backup},
    StopCase{"update_replace_rename", Start::update, Fs::cannot_exchange, S::replace_rename, {},
             "runtime replace failed: " + io_error, Disk::old_copy, Disk::old_in_backup},
    StopCase{"update_sync_replace", Start::update, Fs::cannot_exchange, S::sync_replace, {},
             "runtime replace failed: " + io_error, Disk::new_copy, Disk::new_copy},
    StopCase{"update_rollback_rename", Start::update, Fs::cannot_exchange, S::rollback_rename, S::replace_rename,
             "runtime replace failed: " + io_error, Disk::old_in_backup, Disk::old_in_backup},
    StopCase{"update_sync_rollback", Start::update, Fs::cannot_exchange, S::sync_rollback, S::replace_rename,
             "runtime replace failed: " + io_error, Disk::old_copy, Disk::old_copy},
    StopCase{"interrupted_create_parent", Start::interrupted_swap, Fs::exchanges, S::create_parent, {},
             "runtime parent create failed: " + io_error, Disk::old_in_backup, Disk::old_in_backup},
    // The backup is kept as the only old copy while the new one is built.
    StopCase{"interrupted_restore_backup", Start::interrupted_swap, Fs::exchanges, S::restore_backup, {},
             "", Disk::new_copy, Disk::old_in_backup},
    StopCase{"interrupted_copy_relay_after_failed_restore", Start::interrupted_swap, Fs::exchanges, S::copy_relay,
             S::restore_backup, "relay copy failed: " + io_error, Disk::old_in_backup, Disk::old_in_backup},
    StopCase{"interrupted_sync_restore", Start::interrupted_swap, Fs::exchanges, S::sync_restore, {},
             "", Disk::new_copy, Disk::old_copy},
    StopCase{"interrupted_remove_stale_temp", Start::interrupted_swap, Fs::exchanges, S::remove_stale_temp, {},
             "runtime temp create failed: " + file_exists, Disk::old_copy, Disk::old_copy},
    StopCase{"interrupted_copy_bridge", Start::interrupted_swap, Fs::exchanges, S::copy_bridge, {},
             "bridge copy failed: " + io_error, Disk::old_copy, Disk::old_copy},
    StopCase{"interrupted_exchange", Start::interrupted_swap, Fs::exchanges, S::exchange, {},
             "runtime replace failed: cannot exchange {runtime} with {temp}: " + io_error,
             Disk::old_copy, Disk::old_copy},
    StopCase{"interrupted_replace_rename", Start::interrupted_swap, Fs::cannot_exchange, S::replace_rename, {},
             "runtime replace failed: " + io_error, Disk::old_copy, Disk::old_in_backup},
    StopCase{"first_launch_flush_temp", Start::first_launch, Fs::exchanges, S::flush_temp, {},
             "runtime temp flush failed: " + io_error, Disk::no_copy, Disk::no_copy},
    StopCase{"first_launch_replace_rename", Start::first_launch, Fs::exchanges, S::replace_rename, {},
             "runtime replace failed: " + io_error, Disk::no_copy, Disk::no_copy},
    StopCase{"first_launch_sync_replace", Start::first_launch, Fs::exchanges, S::sync_replace, {},
             "runtime replace failed: " + io_error, Disk::new_copy, Disk::new_copy},
    StopCase{"torn_backup_copy_relay", Start::torn_backup, Fs::exchanges, S::copy_relay, {},
             "relay copy failed: " + io_error, Disk::no_copy, Disk::no_copy}),
    [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });
// clang-format on

// A refresh under way in another process, paused where a cleanup that did
// not wait for it would break it: while it builds the new copy in the work
// directory, and between the two renames, when the old copy is only in the
// backup and the runtime directory is missing.
struct PauseCase {
    const char* name;
    Fs fs;
    RefreshStep at;
};

void PrintTo(const PauseCase& c, std::ostream* os) { *os << c.name; }

class RefreshInAnotherProcess : public ::testing::TestWithParam<PauseCase> {};

TEST_P(RefreshInAnotherProcess, IsLeftAloneByTheCleanupAtStart) {
    const auto& c = GetParam();
    test::RefreshHost host;
    write_files(host.runtime, test::old_runtime_files());
    const std::string step(refresh_step_name(c.at));
    test::PipedChild refresh(TW_REFRESH_CRASH,
                             {"--pause", c.fs == Fs::cannot_exchange ? "--cannot-exchange" : "--can-exchange",
                              host.platform.config_dir->string(), host.platform.executable.string(), step});
    ASSERT_EQ(refresh.read_line(), "paused at " + step);
    const auto during = test::snapshot(host.host);

    remove_refresh_leftovers(host.platform);
    EXPECT_EQ(test::snapshot(host.host), during);
    EXPECT_EQ(refresh.finish(), 0);
    EXPECT_EQ(host.disk(), Disk::new_copy);
    EXPECT_FALSE(fs::exists(host.temp));
    EXPECT_FALSE(fs::exists(host.backup));
}

INSTANTIATE_TEST_SUITE_P(Steps, RefreshInAnotherProcess,
                         ::testing::Values(PauseCase{"building_the_copy", Fs::exchanges, S::copy_bridge},
                                           PauseCase{"between_the_renames", Fs::cannot_exchange, S::replace_rename}),
                         [](const ::testing::TestParamInfo<PauseCase>& info) { return std::string(info.param.name); });

// The removal of the old copy after a refresh has answered, stopped by an
// error or a kill: the new copy stays, the old one waits where the refresh
// left it (the work directory, or the backup where the file system cannot
// exchange), and the next start clears it.
struct CleanupCase {
    const char* name;
    Fs fs;
    RefreshStep at;
};

void PrintTo(const CleanupCase& c, std::ostream* os) { *os << c.name; }

class RefreshCleanupStop : public ::testing::TestWithParam<CleanupCase> {
protected:
    void SetUp() override { write_files(host.runtime, test::old_runtime_files()); }

    void expect_the_old_copy_left_where_the_refresh_put_it() {
        const auto& c = GetParam();
        EXPECT_EQ(host.disk(), Disk::new_copy);
        EXPECT_EQ(test::files_under(c.fs == Fs::exchanges ? host.temp : host.backup), test::old_runtime_files());
    }

    test::RefreshHost host;
};

TEST_P(RefreshCleanupStop, AnErrorLeavesTheNewCopy) {
    const auto& c = GetParam();
    const test::ScopedFaultHook hook([&](RefreshStep step) -> std::error_code {
        if (step == RefreshStep::exchange && c.fs == Fs::cannot_exchange) return no_exchange;
        return {};
    });
    const auto status = refresh_runtime_from_bundle(host.platform, false);
    ASSERT_TRUE(status.ok()) << status.error();
    bool reached = false;
    {
        const test::ScopedFaultHook failing([&](RefreshStep step) -> std::error_code {
            reached = reached || step == c.at;
            return step == c.at ? io : std::error_code();
        });
        remove_refresh_leftovers(host.platform);
    }
    ASSERT_TRUE(reached) << "the cleanup never came to " << refresh_step_name(c.at);
    expect_the_old_copy_left_where_the_refresh_put_it();
    expect_next_start_ends_with_the_new_copy(host);
}

TEST_P(RefreshCleanupStop, AKillLeavesTheNewCopy) {
    const auto& c = GetParam();
    auto args = crash_args(host, c.fs, c.at);
    args.insert(args.begin(), "--in-cleanup");
    ASSERT_NO_FATAL_FAILURE(expect_killed(std::move(args)));
    expect_the_old_copy_left_where_the_refresh_put_it();
    expect_next_start_ends_with_the_new_copy(host);
}

INSTANTIATE_TEST_SUITE_P(Steps, RefreshCleanupStop,
                         ::testing::Values(CleanupCase{"old_copy_in_the_work_directory", Fs::exchanges,
                                                       S::remove_stale_temp},
                                           CleanupCase{"old_copy_in_the_backup", Fs::cannot_exchange,
                                                       S::remove_stale_backup}),
                         [](const ::testing::TestParamInfo<CleanupCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace tw::runtime
