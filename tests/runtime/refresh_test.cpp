/*
 * Tests how a packaged copy of the relay and bridge takes the place of the runtime copy, and how
 * the remains of earlier attempts are cleared. A refresh test sets up a throwaway host with some
 * of the packaged, runtime, work and backup directories, runs the refresh and looks at the
 * returned status and the disk. Fault hooks act at named steps, to fail them or to damage files
 * between them. The expected flow is copy, check, validate, swap: a failure before the swap leaves
 * the old copy in use, and after a successful swap the old copy stays in the work directory or the
 * backup until the separate cleanup.
 */
#include "runtime/refresh.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "../support/permissions.h"
#include "refresh_fixtures.h"

namespace tw::runtime {
namespace {

using test::Disk;
using test::Files;
using test::write_files;
using test::write_text;

// Says that the runtime Bridge and Relay match the packaged components. It is compared as a whole,
// so a change to the wording of the status has to be made here too.
constexpr const char* in_step_message = "运行时 Bridge 和 Relay 与打包组件一致。";

// Which of the three required files a tree holds, and the first one missing.
struct ValidateCase {
    const char* name;
    bool relay, bridge, manifest;
    const char* missing;  // relative to the tree; nullptr: valid
};

// GoogleTest finds this through the namespace of its argument, so it has to stay in the same
// namespace as the struct. Without it a failing case would be shown as the raw bytes of the struct
// instead of its name.
void PrintTo(const ValidateCase& c, std::ostream* os) { *os << c.name; }

class ValidateRuntimeTree : public ::testing::TestWithParam<ValidateCase> {};

// The rows fix the order relay, bridge, manifest: the empty tree lacks all three files, yet the
// error names relay/server.js alone. The entry files are written empty, so the complete row also
// shows that their presence is enough.
TEST_P(ValidateRuntimeTree, NamesTheFirstMissingFileInOrder) {
    const auto& c = GetParam();
    test::TempDir dir;
    if (c.relay) write_text(dir / "relay" / "server.js", "");
    if (c.bridge) write_text(dir / "tidewharf-bridge" / "bin" / "tidewharf.js", "");
    if (c.manifest) write_text(dir / "tidewharf-bundle.json", "{}");

    const auto valid = validate_runtime_tree(dir.path());
    // The complete row has to leave here, because the last check joins `missing` to a path and
    // must not be given a null pointer.
    if (!c.missing) {
        EXPECT_TRUE(valid.ok()) << valid.error();
        return;
    }
    ASSERT_FALSE(valid.ok());
    EXPECT_EQ(valid.error(), "missing " + (dir.path() / c.missing).string());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ValidateRuntimeTree,
    ::testing::Values(ValidateCase{"empty", false, false, false, "relay/server.js"},
                      ValidateCase{"only the manifest", false, false, true, "relay/server.js"},
                      ValidateCase{"no relay", false, true, true, "relay/server.js"},
                      ValidateCase{"no bridge", true, false, true, "tidewharf-bridge/bin/tidewharf.js"},
                      ValidateCase{"no manifest", true, true, false, "tidewharf-bundle.json"},
                      ValidateCase{"complete", true, true, true, nullptr}));

TEST(ValidateRuntimeTreeLinks, FollowsLinksAndTakesADanglingOneAsMissing) {
    test::TempDir dir;
    test::write_markers(dir / "tree");
    write_text(dir / "elsewhere.json", "{}");
    // create_symlink throws if the name is taken, so this relies on write_markers leaving the
    // manifest out of the tree.
    fs::create_symlink(dir / "elsewhere.json", dir / "tree" / "tidewharf-bundle.json");
    EXPECT_TRUE(validate_runtime_tree(dir / "tree").ok());

    // Removes only the target. The link itself stays in the tree, so a check that looked at the
    // directory entry without following it would still call the tree valid.
    fs::remove(dir / "elsewhere.json");
    const auto valid = validate_runtime_tree(dir / "tree");
    ASSERT_FALSE(valid.ok());
    EXPECT_EQ(valid.error(), "missing " + (dir / "tree" / "tidewharf-bundle.json").string());
}

// Cases in which a refresh only reports the status and must not touch the disk.
struct UntouchedCase {
    const char* name;
    bool packaged;          // a packaged copy beside the executable
    bool packaged_manifest_readable;
    const char* runtime;    // "old", "current" or "none"
    bool running;
    // The flags expected in the status. A refresh put off because processes run is still reported
    // as available, so those rows set both `available` and `deferred`.
    bool current, available, deferred;
};

void PrintTo(const UntouchedCase& c, std::ostream* os) { *os << c.name; }

class RefreshLeavesAlone : public ::testing::TestWithParam<UntouchedCase> {};

TEST_P(RefreshLeavesAlone, ReturnsTheStatusAndTouchesNothing) {
    const auto& c = GetParam();
    test::RefreshHost host;
    if (!c.packaged) fs::remove_all(host.bundled);
    // Leaves JSON that breaks off after its first brace. write_text makes parent folders, so a row
    // with both this flag and `packaged` false would bring back the folder just removed.
    if (!c.packaged_manifest_readable) write_text(host.bundled / "tidewharf-bundle.json", "{");
    // The view makes this a comparison of text; == on two const char pointers would compare
    // addresses. "none" matches neither line and leaves the host without a runtime copy.
    if (std::string_view(c.runtime) == "old") write_files(host.runtime, test::old_runtime_files());
    if (std::string_view(c.runtime) == "current") write_files(host.runtime, test::refreshed_files());
    // Taken after the setup but before the status is first read, and over the whole temporary
    // directory, so that a stray work directory or backup made by either call shows up as a
    // difference.
    const auto before = test::snapshot(host.dir.path());
    // Reads the status on its own before the refresh. Comparing the JSON forms below covers the
    // fields that the three flags leave out, such as the message and the paths.
    const Json expected = to_json(runtime_bundle_status(host.platform, c.running));

    const auto status = refresh_runtime_from_bundle(host.platform, c.running);
    ASSERT_TRUE(status.ok()) << status.error();
    EXPECT_EQ(status->runtime_current, c.current);
    EXPECT_EQ(status->refresh_available, c.available);
    EXPECT_EQ(status->refresh_deferred, c.deferred);
    EXPECT_EQ(to_json(*status), expected);
    EXPECT_EQ(test::snapshot(host.dir.path()), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefreshLeavesAlone,
    ::testing::Values(UntouchedCase{"development mode", false, true, "none", false, false, false, false},
                      UntouchedCase{"development mode beside an old copy", false, true, "old", false, false, false,
                                    false},
                      UntouchedCase{"packaged manifest unreadable", true, false, "old", false, false, false, false},
                      UntouchedCase{"runtime copy current", true, true, "current", false, true, false, false},
                      UntouchedCase{"out of date while processes run", true, true, "old", true, false, true, true},
                      UntouchedCase{"first launch while processes run", true, true, "none", true, false, true,
                                    true}));

// GoogleTest builds a new fixture for each test, so no test sees the directories another one left.
class Refresh : public ::testing::Test {
protected:
    test::RefreshHost host;
};

// With no runtime copy there is nothing to keep, so neither directory remains. Refreshing an old
// copy differs: that copy is still in the work directory when the call returns.
TEST_F(Refresh, FirstLaunchCopiesThePackagedComponentsWithoutABackup) {
    const auto status = refresh_runtime_from_bundle(host.platform, false);
    ASSERT_TRUE(status.ok()) << status.error();
    EXPECT_EQ(host.disk(), Disk::new_copy);
    EXPECT_FALSE(fs::exists(host.backup));
    EXPECT_FALSE(fs::exists(host.temp));
}

TEST_F(Refresh, ReplacesAnOldCopyAndReturnsTheStatusReadAfresh) {
    write_files(host.runtime, test::old_runtime_files());

    const auto status = refresh_runtime_from_bundle(host.platform, false);
    ASSERT_TRUE(status.ok()) << status.error();
    EXPECT_EQ(host.disk(), Disk::new_copy);
    EXPECT_FALSE(fs::exists(host.runtime / "tidewharf-bridge" / "node_modules"))
        << "neither the packaged nor the old installed dependencies are carried over";
    EXPECT_FALSE(fs::exists(host.backup));
    EXPECT_EQ(test::files_under(host.temp), test::old_runtime_files()) << "the old copy waits for the cleanup";
    // A refresh does not delete the copy it replaced; this second call does, and it must leave the
    // new copy as it is.
    remove_refresh_leftovers(host.platform);
    EXPECT_EQ(host.disk(), Disk::new_copy);
    EXPECT_FALSE(fs::exists(host.temp));

    // A status read before the swap would still report the refresh as available, so these values
    // show that it was read after it.
    EXPECT_TRUE(status->runtime_current);
    EXPECT_FALSE(status->refresh_available);
    EXPECT_FALSE(status->refresh_deferred);
    EXPECT_EQ(status->message, in_step_message);
    EXPECT_EQ(status->runtime_manifest, read_bundle_manifest(host.bundled));
    EXPECT_EQ(status->bundled_path, host.bundled.string());
    EXPECT_EQ(status->runtime_path, host.runtime.string());
}

// The steps a refresh of an old copy takes from its flush on, failing the
// exchange with `exchange_error` when that is set.
std::vector<RefreshStep> swap_steps(test::RefreshHost& host, std::error_code exchange_error) {
    std::vector<RefreshStep> steps;
    const test::ScopedFaultHook hook([&](RefreshStep step) -> std::error_code {
        // Relies on the order of the enumerators: the copying and checking steps have to come
        // before flush_temp, or they would turn up in the lists the callers expect.
        if (step >= RefreshStep::flush_temp) steps.push_back(step);
        // An empty error code lets the step go ahead. Only the exchange is ever failed here, and
        // with an empty `exchange_error` not even that.
        return step == RefreshStep::exchange ? exchange_error : std::error_code();
    });
    const auto status = refresh_runtime_from_bundle(host.platform, false);
    EXPECT_TRUE(status.ok()) << status.error();
    return steps;
}

TEST_F(Refresh, ExchangesTheNewCopyInWithoutEverMovingTheRuntimeDirectoryAside) {
    write_files(host.runtime, test::old_runtime_files());
    // Stale files in the work directory, which must be gone before the new copy is built there.
    // Otherwise the exchange would carry them into the runtime directory.
    write_files(host.temp, test::leftover_files());
    // The empty braces are an error code that means success, so the exchange really runs. No
    // backup step may appear in the list: between two renames there would be a moment without any
    // runtime directory.
    EXPECT_EQ(swap_steps(host, {}), (std::vector<RefreshStep>{RefreshStep::flush_temp, RefreshStep::exchange,
                                                             RefreshStep::sync_exchange}));
    EXPECT_EQ(host.disk(), Disk::new_copy);
    // The exchange swaps the two directories, so the old copy now sits under the work directory's
    // name. An exact match also shows that the stale files did not survive.
    EXPECT_EQ(test::files_under(host.temp), test::old_runtime_files());
    EXPECT_FALSE(fs::exists(host.backup));
    remove_refresh_leftovers(host.platform);
    EXPECT_EQ(host.disk(), Disk::new_copy);
    EXPECT_FALSE(fs::exists(host.temp));
}

TEST_F(Refresh, WhereTheFileSystemCannotExchangeTwoRenamesReplaceTheCopy) {
    // Three ways a system may say that it has no exchange. Each has to lead to the two renames and
    // not to a failed refresh.
    for (const auto error : {std::errc::invalid_argument, std::errc::not_supported, std::errc::function_not_supported}) {
        write_files(host.runtime, test::old_runtime_files());
        // The exchange is listed even though it fails, since the hook notes a step before failing
        // it. Then the old copy is renamed to the backup and the new one into its place, with a
        // sync after each rename.
        EXPECT_EQ(swap_steps(host, std::make_error_code(error)),
                  (std::vector<RefreshStep>{RefreshStep::flush_temp, RefreshStep::exchange, RefreshStep::backup_rename,
                                            RefreshStep::sync_backup, RefreshStep::replace_rename,
                                            RefreshStep::sync_replace}))
            << std::make_error_code(error).message();
        EXPECT_EQ(host.disk(), Disk::new_copy);
        EXPECT_FALSE(fs::exists(host.temp));
        // On this path the old copy ends up in the backup and the work directory is used up by the
        // second rename, the reverse of what an exchange leaves.
        EXPECT_EQ(test::files_under(host.backup), test::old_runtime_files());
        remove_refresh_leftovers(host.platform);
        EXPECT_EQ(host.disk(), Disk::new_copy);
        EXPECT_FALSE(fs::exists(host.backup));
        // Without this the next round would write the old files over the new copy and start from a
        // mixture of both.
        fs::remove_all(host.runtime);
    }
}

// What a refresh stopped by a crash may leave, and what the next start
// makes of it before any refresh.
struct StartCase {
    const char* name;
    // The directories found at the start; nullopt means that the directory is not created at all,
    // which is how a row says that there is no runtime copy.
    std::optional<Files> runtime, temp, backup;
    Disk after;
};

void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

class LeftoversAtStart : public ::testing::TestWithParam<StartCase> {};

// No refresh runs here, so the cleanup alone has to decide. It drops the work directory whatever
// it holds, even a complete old copy, and uses the backup only if the runtime copy is gone and the
// backup is complete; a torn one is deleted and leaves no copy.
TEST_P(LeftoversAtStart, AreClearedAndTheOnlyOldCopyGoesBack) {
    const auto& c = GetParam();
    test::RefreshHost host;
    if (c.runtime) write_files(host.runtime, *c.runtime);
    if (c.temp) write_files(host.temp, *c.temp);
    if (c.backup) write_files(host.backup, *c.backup);

    remove_refresh_leftovers(host.platform);
    EXPECT_EQ(host.disk(), c.after);
    EXPECT_FALSE(fs::exists(host.temp));
    EXPECT_FALSE(fs::exists(host.backup));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LeftoversAtStart,
    ::testing::Values(
        // Killed after the exchange: the old copy waits in the work
        // directory, and a refresh that finds the copy current never looks.
        StartCase{"old copy in the work directory beside the new one", test::refreshed_files(),
                  test::old_runtime_files(), std::nullopt, Disk::new_copy},
        StartCase{"backup beside the new copy", test::refreshed_files(), std::nullopt, test::old_runtime_files(),
                  Disk::new_copy},
        StartCase{"half-built work directory beside the old copy", test::old_runtime_files(), test::leftover_files(),
                  std::nullopt, Disk::old_copy},
        // Killed between the two renames: the backup is the only copy.
        StartCase{"old copy only in the backup", std::nullopt, test::leftover_files(), test::old_runtime_files(),
                  Disk::old_copy},
        StartCase{"torn backup and no copy", std::nullopt, std::nullopt, test::leftover_files(), Disk::no_copy}),
    [](const ::testing::TestParamInfo<StartCase>& info) {
        // GoogleTest takes only letters, digits and underscores in these names, and they must
        // differ from row to row. "torn backup and no copy" becomes "torn_backup_and_no_copy".
        std::string name = info.param.name;
        // The cast matters because isalnum is undefined for negative values, which a plain char
        // can hold.
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

// The cleanup also runs where no runtime copy was ever made, and there it must not create the
// parent folder as a side effect.
TEST(LeftoversAtStartNoFolder, CreateNothingWhereNothingWas) {
    test::RefreshHost host;
    remove_refresh_leftovers(host.platform);
    EXPECT_FALSE(fs::exists(host.host));
}

// What earlier attempts may have left in the work directories.
struct LeftoverCase {
    const char* name;
    Files temp, backup;
};

void PrintTo(const LeftoverCase& c, std::ostream* os) { *os << c.name; }

class RefreshLeftovers : public ::testing::TestWithParam<LeftoverCase> {};

// Stale files are written beside a usable old copy. The backup is dropped even when it is
// complete, because it is needed only when the runtime copy is missing.
TEST_P(RefreshLeftovers, AreRemovedAndNeverMergedIntoTheNewCopy) {
    const auto& c = GetParam();
    test::RefreshHost host;
    write_files(host.runtime, test::old_runtime_files());
    write_files(host.temp, c.temp);
    write_files(host.backup, c.backup);

    const auto status = refresh_runtime_from_bundle(host.platform, false);
    ASSERT_TRUE(status.ok()) << status.error();
    EXPECT_EQ(host.disk(), Disk::new_copy);
    EXPECT_EQ(test::files_under(host.temp), test::old_runtime_files()) << "the old copy alone, left for the cleanup";
    EXPECT_FALSE(fs::exists(host.backup));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefreshLeftovers,
    ::testing::Values(LeftoverCase{"a half-built work directory", test::leftover_files(), {}},
                      LeftoverCase{"a half-removed backup", {}, test::leftover_files()},
                      LeftoverCase{"a complete backup beside the runtime copy", {}, test::old_runtime_files()},
                      LeftoverCase{"both", test::refreshed_files(), test::leftover_files()}));

// A work directory, a backup or the old copy holding folders their owner may
// not change, as the package's own modes or an npm install may leave them:
// each is removed all the same, by the refresh or the cleanup after it, and
// a stuck work directory never fails every later refresh.
TEST(RefreshStuckFolders, AreRemovedAndTheRefreshGoesOn) {
    // "runtime" stands for the old copy itself. Its locked folders move to the work directory or
    // the backup with the swap, so there it is the cleanup that has to remove them.
    for (const auto* where : {runtime::refresh_temp_dir, runtime::refresh_backup_dir, "runtime"}) {
        test::RefreshHost host;
        write_files(host.runtime, test::old_runtime_files());
        // For "runtime" the old files are already in place, and adding the leftovers would spoil
        // that copy.
        if (host.host / where != host.runtime) write_files(host.host / where, test::leftover_files());
        test::add_folders_the_owner_may_not_change(host.host / where / "relay");

        // Permission bits do not hold back root, so a run as root would prove nothing without
        // this. It is declared after the host and therefore ends before the host is destroyed.
        const test::AsOrdinaryUser ordinary;
        const auto status = refresh_runtime_from_bundle(host.platform, false);
        ASSERT_TRUE(status.ok()) << where << ": " << status.error();
        remove_refresh_leftovers(host.platform);
        EXPECT_EQ(host.disk(), Disk::new_copy) << where;
        EXPECT_FALSE(fs::exists(host.temp)) << where;
        EXPECT_FALSE(fs::exists(host.backup)) << where;
    }
}

// The second rename fails when the old copy has already been moved to the backup, the one moment
// without a runtime directory. The refresh has to rename the backup into place again before it
// reports the error.
TEST_F(Refresh, AFailedReplacePutsTheOldCopyBackAndKeepsTheWorkDirectory) {
    write_files(host.runtime, test::old_runtime_files());
    // A file system that cannot exchange, where the two renames do the swap.
    const test::ScopedFaultHook hook([](RefreshStep step) -> std::error_code {
        if (step == RefreshStep::exchange) return std::make_error_code(std::errc::invalid_argument);
        if (step == RefreshStep::replace_rename) return std::make_error_code(std::errc::cross_device_link);
        return {};
    });
    const auto status = refresh_runtime_from_bundle(host.platform, false);

    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(), "runtime replace failed: " + std::make_error_code(std::errc::cross_device_link).message());
    EXPECT_EQ(host.disk(), Disk::old_copy);
    EXPECT_FALSE(fs::exists(host.backup));
    // The work directory still holds the complete new copy, because the rename that failed was the
    // one that would have moved it.
    EXPECT_EQ(test::files_under(host.temp), test::refreshed_files());
}

// A packaged tree may hold links to folders, links to nothing and FIFOs:
// they hold no file to copy, and the refresh goes on without them.
TEST_F(Refresh, PassesOverWhatHoldsNoFileToCopy) {
    write_files(host.runtime, test::old_runtime_files());
    const fs::path lib = host.bundled / "tidewharf-bridge" / "lib";
    fs::create_directory_symlink(lib / "daemon", lib / "linkdir");
    // The target does not exist, so following this link finds nothing to copy. It must not count
    // as a failed copy.
    fs::create_symlink(host.bundled / "gone.js", host.bundled / "relay" / "gone.js");
    // Opening a FIFO to read waits for a writer, so a copier that opened this one would hang the
    // test rather than fail it.
    ASSERT_EQ(::mkfifo((lib / "pipe").c_str(), 0644), 0);

    const auto status = refresh_runtime_from_bundle(host.platform, false);
    ASSERT_TRUE(status.ok()) << status.error();
    EXPECT_TRUE(status->runtime_current);
    EXPECT_EQ(host.disk(), Disk::new_copy);
    // symlink_status looks at the entry itself. A plain exists follows links, so a dangling link
    // copied along with the rest would wrongly pass as absent.
    for (const fs::path& passed_over : {host.runtime / "tidewharf-bridge" / "lib" / "linkdir",
                                        host.runtime / "tidewharf-bridge" / "lib" / "pipe",
                                        host.runtime / "relay" / "gone.js"})
        EXPECT_FALSE(fs::exists(fs::symlink_status(passed_over))) << passed_over;
}

TEST_F(Refresh, AnIncompleteCopyFailsValidationAndKeepsTheOldCopy) {
    write_files(host.runtime, test::old_runtime_files());
    // The relay's entry file goes from the work directory after it was copied.
    const test::ScopedFaultHook hook([&](RefreshStep step) {
        // By this step the relay's files have been copied and checked one by one, so only the
        // validation of the finished tree can notice the loss.
        if (step == RefreshStep::copy_manifest) fs::remove(host.temp / "relay" / "server.js");
        return std::error_code();
    });

    const auto status = refresh_runtime_from_bundle(host.platform, false);
    ASSERT_FALSE(status.ok());
    // The path lies in the work directory, which shows that the new tree is validated before the
    // swap and not after it.
    EXPECT_EQ(status.error(), "missing " + (host.temp / "relay" / "server.js").string());
    EXPECT_EQ(host.disk(), Disk::old_copy);
    // The manifest was still copied after the file was removed, so the failure came from the
    // validation and not from an earlier step.
    EXPECT_TRUE(fs::exists(host.temp / "tidewharf-bundle.json"));
}

// A packaged file that cannot be copied, or a copy that loses or cuts short
// a file before the swap.
struct PartialCase {
    // Also printed by PrintTo to name a failing row.
    const char* name;
    // Changes the packaged copy before the refresh.
    void (*package)(const test::RefreshHost& host);
    // Just before step `at`, changes the work directory or the packaged copy;
    // at `check_copied_file`, which comes once for each file written, it
    // acts once the file it changes is there.
    RefreshStep at;
    // May be called many times in one refresh, so it has to cope with a file that is not there yet
    // and with one it has already changed.
    void (*damage)(const test::RefreshHost& host);
    // The error, given the host.
    std::string (*error)(const test::RefreshHost& host);
};

void PrintTo(const PartialCase& c, std::ostream* os) { *os << c.name; }

class RefreshPartialCopy : public ::testing::TestWithParam<PartialCase> {};

// The hook never returns an error itself. The failure has to come from the refresh noticing the
// damage, and the exact message shows which check noticed it.
TEST_P(RefreshPartialCopy, FailsAndKeepsTheOldCopy) {
    const auto& c = GetParam();
    test::RefreshHost host;
    write_files(host.runtime, test::old_runtime_files());
    c.package(host);
    const test::ScopedFaultHook hook([&](RefreshStep step) {
        if (step == c.at) c.damage(host);
        return std::error_code();
    });

    const auto status = refresh_runtime_from_bundle(host.platform, false);
    ASSERT_FALSE(status.ok()) << "a partial copy was swapped in";
    EXPECT_EQ(status.error(), c.error(host));
    EXPECT_EQ(host.disk(), Disk::old_copy);
    // The failed attempt must not make the old copy look current, or no later refresh would be
    // offered.
    EXPECT_TRUE(runtime_bundle_status(host.platform, false).refresh_available);
}

// Fills `package` or `damage` in rows that need only the other one.
void nothing(const test::RefreshHost&) {}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefreshPartialCopy,
    ::testing::Values(
        PartialCase{"a link to a directory for the relay's entry file",
                    [](const test::RefreshHost& host) {
                        // The link leads to a folder and so holds no file to copy. The copy passes
                        // over it without an error, and the missing entry file is found by the
                        // validation, hence the plain "missing" message.
                        fs::remove(host.bundled / "relay" / "server.js");
                        fs::create_directory_symlink(host.bundled / "relay" / "lib", host.bundled / "relay" / "server.js");
                    },
                    RefreshStep::copy_relay, nothing,
                    [](const test::RefreshHost& host) {
                        return "missing " + (host.temp / "relay" / "server.js").string();
                    }},
        PartialCase{"a bridge file whose copy cannot be written",
                    nothing, RefreshStep::copy_bridge,
                    [](const test::RefreshHost& host) {
                        // Puts a folder where the file's copy goes, before the bridge is copied.
                        // The "held" folder inside keeps it from being empty, so it cannot simply
                        // be removed or renamed over.
                        fs::create_directories(host.temp / "tidewharf-bridge" / "lib" / "daemon" / "state.js" / "held");
                    },
                    [](const test::RefreshHost& host) {
                        // A file that cannot be copied is named by its packaged path, while the
                        // size and presence checks in the rows below name the copy in the work
                        // directory.
                        return "bridge copy failed: " +
                               (host.bundled / "tidewharf-bridge" / "lib" / "daemon" / "state.js").string() + ": " +
                               std::make_error_code(std::errc::is_a_directory).message();
                    }},
        PartialCase{"a relay file cut short in the copy", nothing, RefreshStep::check_copied_file,
                    [](const test::RefreshHost& host) {
                        // The step comes for other files before rooms.js has been written, and
                        // resize_file throws on a missing file. Once it is there, 3 of its 11
                        // bytes are kept.
                        if (const fs::path rooms = host.temp / "relay" / "lib" / "rooms.js"; fs::exists(rooms))
                            fs::resize_file(rooms, 3);
                    },
                    [](const test::RefreshHost& host) {
                        return "relay copy failed: " + (host.temp / "relay" / "lib" / "rooms.js").string() +
                               ": has 3 bytes instead of 11";
                    }},
        PartialCase{"a bridge file gone from the copy", nothing, RefreshStep::check_copied_file,
                    [](const test::RefreshHost& host) {
                        // Needs no check for existence: remove returns false when the file is not
                        // there and does not throw.
                        fs::remove(host.temp / "tidewharf-bridge" / "lib" / "daemon" / "state.js");
                    },
                    [](const test::RefreshHost& host) {
                        return "bridge copy failed: " +
                               (host.temp / "tidewharf-bridge" / "lib" / "daemon" / "state.js").string() +
                               ": missing from the copy";
                    }},
        PartialCase{"a packaged relay file grown while it was copied", nothing, RefreshStep::check_copied_file,
                    [](const test::RefreshHost& host) {
                        // The copy keeps the 11 bytes it was given while the packaged file grows
                        // to 19. The refresh therefore has to read the packaged size after
                        // copying; a size noted beforehand would match and hide the change.
                        if (fs::exists(host.temp / "relay" / "lib" / "rooms.js"))
                            write_text(host.bundled / "relay" / "lib" / "rooms.js", "// rooms 2, longer\n");
                    },
                    [](const test::RefreshHost& host) {
                        return "relay copy failed: " + (host.temp / "relay" / "lib" / "rooms.js").string() +
                               ": has 11 bytes instead of 19";
                    }},
        PartialCase{"the manifest cut short in the copy", nothing, RefreshStep::check_copied_file,
                    [](const test::RefreshHost& host) {
                        // The manifest gets the same size check as the component files, and fails
                        // under its own "manifest copy failed" prefix.
                        if (const fs::path manifest = host.temp / "tidewharf-bundle.json"; fs::exists(manifest))
                            fs::resize_file(manifest, 5);
                    },
                    [](const test::RefreshHost& host) {
                        // The full size is read from the packaged manifest, which this row leaves
                        // alone, so the test holds whatever the length of the manifest text.
                        return "manifest copy failed: " + (host.temp / "tidewharf-bundle.json").string() +
                               ": has 5 bytes instead of " +
                               std::to_string(fs::file_size(host.bundled / "tidewharf-bundle.json"));
                    }}));

TEST_F(Refresh, AParentFolderThatCannotBeMadeFailsBeforeAnythingElse) {
    // A plain file takes the name of the folder that should hold the runtime, work and backup
    // directories, so none of them can be made.
    write_text(host.host, "a file where the folder belongs");
    const auto status = refresh_runtime_from_bundle(host.platform, false);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(),
              "runtime parent create failed: " + std::make_error_code(std::errc::not_a_directory).message());
    // The file in the way belongs to someone else as far as the refresh knows, so it must be
    // neither removed nor overwritten.
    EXPECT_EQ(test::read_text(host.host), "a file where the folder belongs");
}

}  // namespace
}  // namespace tw::runtime
