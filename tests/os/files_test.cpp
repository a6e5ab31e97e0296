/*
 * Checks the routines that write, read, flush and remove files, with the weight on what is left
 * behind and what is reported when they fail. Real causes are used to make them fail: a file size
 * limit in a forked child, devices and procfs files that take no flush, and folders whose modes
 * forbid changes. The messages are compared with the system's own error texts, together with the
 * path concerned.
 */
#include "os/files.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <system_error>

#include "../support/permissions.h"
#include "../support/temp_dir.h"

namespace tw::os {
namespace {

using test::read_text;
using test::TempDir;
using test::write_text;

// Counts direct entries, hidden ones included, so a temporary file left beside the target shows up
// as a second entry.
size_t entries_in(const fs::path& dir) {
    return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

TEST(WriteFileAtomically, ReplacesTheFileAndLeavesNothingElse) {
    TempDir dir;
    write_text(dir / "config.json", "old");
    ASSERT_TRUE(write_file_atomically(dir / "config.json", "new contents").ok());
    EXPECT_EQ(read_text(dir / "config.json"), "new contents");
    EXPECT_EQ(entries_in(dir.path()), 1u);
}

TEST(WriteFileAtomically, AFullDiskMidWriteLeavesTheOldFileIntact) {
    TempDir dir;
    write_text(dir / "config.json", "the old configuration");

    // The child may write only a few bytes, as on a disk that fills up while
    // the new file is being written.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // From here to _exit the code runs in the child, so neither the size limit nor the ignored
    // signal touches the test process.
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // Soft and hard limit are both 16 bytes: of the 4096 bytes, 16 can be written and the next
        // write fails with EFBIG. SIGXFSZ is ignored above because by default it would kill the
        // child before the error could be handled.
        rlimit limit{16, 16};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        // The outcome travels back as the exit status. _exit skips destructors and GoogleTest's
        // own ending; a normal return would let the child's copy of `dir` clean up the folder that
        // the parent still has to inspect.
        const auto result = write_file_atomically(dir / "config.json", std::string(4096, 'x'));
        ::_exit(result.ok() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child killed by a signal has no exit status to compare, so this is ruled out first.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << "the short write must be reported";
    EXPECT_EQ(read_text(dir / "config.json"), "the old configuration");
    EXPECT_EQ(entries_in(dir.path()), 1u) << "the temporary file must be removed";
}

TEST(WriteFileAtomically, UnwritableFolderIsAnErrorNamingThePath) {
    TempDir dir;
    auto result = write_file_atomically(dir / "missing" / "config.json", "x");
    ASSERT_FALSE(result.ok());
    EXPECT_NE(result.error().find("missing"), std::string::npos);
}

TEST(ReadFile, ReturnsBytesOrAnErrorNamingThePath) {
    TempDir dir;
    // The length is given because the literal holds a zero byte: built without it, the string
    // would end after \"a\", and a read that stopped at the zero would pass.
    write_text(dir / "data", std::string("a\0b", 3));
    auto data = read_file(dir / "data");
    ASSERT_TRUE(data.ok());
    EXPECT_EQ(*data, std::string("a\0b", 3));

    auto missing = read_file(dir / "absent");
    ASSERT_FALSE(missing.ok());
    EXPECT_NE(missing.error().find("absent"), std::string::npos);
}

// Taken from the standard error codes, so the tests compare with the text the system gives and not
// with wording of their own.
const std::string invalid_argument = std::make_error_code(std::errc::invalid_argument).message();
const std::string no_such_file = std::make_error_code(std::errc::no_such_file_or_directory).message();

TEST(SyncPath, FlushesAFileOrADirectoryAndReportsWhatCannotBeFlushed) {
    TempDir dir;
    write_text(dir / "runtime" / "server.js", "relay\n");
    EXPECT_TRUE(sync_path(dir / "runtime" / "server.js").ok());
    EXPECT_TRUE(sync_path(dir / "runtime").ok());

    // A device that takes no flush: the call's own failure comes back.
    const auto device = sync_path("/dev/null");
    ASSERT_FALSE(device.ok());
    EXPECT_EQ(device.error(), "cannot flush /dev/null: " + invalid_argument);

    const auto missing = sync_path(dir / "absent");
    ASSERT_FALSE(missing.ok());
    // A path that cannot be opened and one that cannot be flushed have different wording, which
    // tells the caller which step failed.
    EXPECT_EQ(missing.error(), "cannot open " + (dir / "absent").string() + ": " + no_such_file);
}

TEST(SyncTree, FlushesFilesAndFoldersAndPassesOverLinksAndSpecialFiles) {
    TempDir dir;
    const fs::path root = dir / "tree";
    write_text(root / "relay" / "server.js", "relay\n");
    write_text(root / "tidewharf-bridge" / "bin" / "tidewharf.js", "bridge\n");
    fs::create_directories(root / "empty");
    // Each of these would fail the walk if it were flushed: fsync refuses
    // /dev/null and pipes, and a dangling link cannot be opened.
    fs::create_symlink("/dev/null", root / "relay" / "null");
    fs::create_symlink(dir / "nowhere", root / "dangling");
    // Opening a pipe for reading normally waits for a writer. None ever comes here, so a walk that
    // opened it that way would hang rather than fail.
    ASSERT_EQ(::mkfifo((root / "tidewharf-bridge" / "pipe").c_str(), 0600), 0);

    const auto synced = sync_tree(root);
    EXPECT_TRUE(synced.ok()) << synced.error();
}

TEST(SyncTree, StopsAtTheFirstFileThatCannotBeFlushed) {
    // procfs files take no flush.
    const fs::path root = "/proc/sys/kernel/random";
    const auto synced = sync_tree(root);
    ASSERT_FALSE(synced.ok());
    // Which file is met first depends on the order of the directory, so the middle of the message
    // is left open and just its start and end are compared.
    EXPECT_TRUE(synced.error().starts_with("cannot flush " + root.string() + "/")) << synced.error();
    EXPECT_TRUE(synced.error().ends_with(": " + invalid_argument)) << synced.error();
}

TEST(SyncTreeAndFileSystem, AMissingPathIsAnErrorNamingIt) {
    TempDir dir;
    // Both functions take a path and return the same type, so the list holds plain function
    // pointers and one body serves for the two.
    for (const auto sync : {sync_tree, sync_file_system}) {
        const auto synced = sync(dir / "absent");
        ASSERT_FALSE(synced.ok());
        EXPECT_EQ(synced.error(), "cannot open " + (dir / "absent").string() + ": " + no_such_file);
    }
}

TEST(RemoveTree, RemovesFoldersTheOwnerMayNotChangeAndFollowsNoLink) {
    TempDir dir;
    const fs::path tree = dir / "leftover";
    test::add_folders_the_owner_may_not_change(tree);
    // Written before the mode below is set: without write permission on the folder, an ordinary
    // user could no longer add to it.
    write_text(tree / "read-only" / "deeper" / "file", "x");
    fs::permissions(tree / "read-only", fs::perms(0555));
    // A folder elsewhere that this user may not change either, linked from
    // inside: the link goes, the folder and its mode stay.
    write_text(dir / "elsewhere" / "file", "kept");
    fs::permissions(dir / "elsewhere", fs::perms(0555));
    fs::create_directory_symlink(dir / "elsewhere", tree / "closed" / "inner" / "link");
    fs::create_directory_symlink(dir / "elsewhere", dir / "link");

    // Begins after the fixtures are in place and, being declared after `dir`, ends before the
    // folder is cleaned up.
    const test::AsOrdinaryUser ordinary;
    // The three paths are a full tree, a link given as the argument itself, and a path that does
    // not exist. The last counts as removed too, so callers need not look first.
    for (const fs::path& path : {tree, dir / "link", dir / "absent"}) {
        const auto removed = remove_tree(path);
        EXPECT_TRUE(removed) << path << ": " << removed.error();
        EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << path;
    }
    EXPECT_EQ(read_text(dir / "elsewhere" / "file"), "kept");
    // A removal that opened up folders by changing modes through a link would show here as a mode
    // other than 0555.
    EXPECT_EQ(fs::status(dir / "elsewhere").permissions(), fs::perms(0555));
}

TEST(RemoveTree, WhatCannotBeRemovedIsAnErrorNamingIt) {
    TempDir dir;
    write_text(dir / "fixed" / "leftover" / "file", "x");
    // The folder that holds the tree is not this user's to change.
    fs::permissions(dir / "fixed", fs::perms(0555));
    // Removing an entry needs write permission on the folder that holds it, so `leftover` must
    // stay however permissive its own mode is.
    const test::AsOrdinaryUser ordinary;
    const auto removed = remove_tree(dir / "fixed" / "leftover");
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error(), "cannot remove " + (dir / "fixed" / "leftover").string() + ": " +
                                   std::make_error_code(std::errc::permission_denied).message());
}

}  // namespace
}  // namespace tw::os
