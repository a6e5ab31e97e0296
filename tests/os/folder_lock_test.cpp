// The lock between processes: each case runs a second process
// (folder_lock_hold) that holds the lock, waits for it or tries for it.
#include "os/folder_lock.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "../support/piped_child.h"
#include "../support/temp_dir.h"

namespace tw::os {
namespace {

using test::PipedChild;
using test::TempDir;

// Path of the folder_lock_hold program, supplied by the build as a macro.
const std::string helper = TW_FOLDER_LOCK_HOLD;

// What another process says when it tries for the lock on `file` now:
// "held" or "busy".
std::string another_process_tries(const fs::path& file) {
    PipedChild child(helper, {"try", file.string()});
    // Read before finish(), since a helper that got the lock prints \"held\" and then keeps it
    // until its input closes. Once finish() returns, the attempt no longer holds anything. A
    // failing helper yields for example \"exit 1\", which matches neither expected word.
    std::string said = child.read_line();
    const int status = child.finish();
    return status == 0 ? said : "exit " + std::to_string(status);
}

// Whether this process, with a new open of `file`, finds the lock free.
bool free_here(const fs::path& file) {
    // Three outcomes: an error, an empty optional when another holds the lock, or the lock itself.
    // A lock obtained here is let go again on return, so asking does not change the answer for the
    // next caller.
    auto lock = FolderLock::try_acquire(file);
    if (!lock) ADD_FAILURE() << lock.error();
    return lock && lock->has_value();
}

TEST(FolderLock, AnotherProcessHoldingItKeepsItFromThisOneUntilItEndsEvenByACrash) {
    for (const bool crash : {false, true}) {
        TempDir dir;
        const fs::path file = dir / "work.lock";
        // Optional, so that the crash round can destroy the child in the middle of the test
        // instead of finishing it in an orderly way.
        std::optional<PipedChild> holder;
        holder.emplace(helper, std::vector<std::string>{"wait", file.string()});
        // Waiting for this word makes sure the helper has the lock before anyone else tries for
        // it.
        ASSERT_EQ(holder->read_line(), "held") << crash;
        EXPECT_FALSE(free_here(file)) << crash;
        EXPECT_EQ(another_process_tries(file), "busy") << crash;

        if (crash)
            holder.reset();  // SIGKILL
        else
            EXPECT_EQ(holder->finish(), 0);
        EXPECT_TRUE(free_here(file)) << crash;
    }
}

TEST(FolderLock, ThisProcessHoldingItKeepsItFromAnotherOneAndFromAnotherOpenHere) {
    TempDir dir;
    const fs::path file = dir / "work.lock";
    {
        auto taken = FolderLock::acquire(file);
        ASSERT_TRUE(taken) << taken.error();
        // Moved, it stays held.
        const FolderLock held = std::move(taken).value();
        EXPECT_EQ(another_process_tries(file), "busy");
        // The lock belongs to one open of the file and not to the process. With traditional fcntl
        // record locks, a second attempt from the same process would succeed.
        EXPECT_FALSE(free_here(file));
    }
    EXPECT_EQ(another_process_tries(file), "held");
    // Deleting the file on release could leave one process locking the removed file and another a
    // new one of the same name, both believing they hold the lock.
    EXPECT_TRUE(fs::is_regular_file(file)) << "the lock file stays";
}

TEST(FolderLock, AProcessWaitingForItTakesItOnceItIsLetGo) {
    TempDir dir;
    const fs::path file = dir / "work.lock";
    auto held = FolderLock::try_acquire(file);
    ASSERT_TRUE(held && held->has_value());
    // It does not matter whether the helper reaches the lock before or after the reset below: it
    // either waits or finds it free, and prints \"held\" both ways.
    PipedChild waiter(helper, {"wait", file.string()});
    held->reset();
    EXPECT_EQ(waiter.read_line(), "held");
    EXPECT_FALSE(free_here(file));
    EXPECT_EQ(waiter.finish(), 0);
}

TEST(FolderLock, AChildProcessNeverKeepsIt) {
    TempDir dir;
    const fs::path file = dir / "work.lock";
    auto held = FolderLock::try_acquire(file);
    ASSERT_TRUE(held && held->has_value());
    // A child started while the lock is held, that outlives the holding.
    PipedChild child(helper, {"wait", (dir / "other.lock").string()});
    ASSERT_EQ(child.read_line(), "held");
    // The child is still running at this point. Had it inherited the lock's descriptor, that copy
    // would keep the lock taken and the next attempt would say \"busy\".
    held->reset();
    EXPECT_EQ(another_process_tries(file), "held");
}

TEST(FolderLock, ALockFileThatCannotBeOpenedIsAnErrorNamingIt) {
    TempDir dir;
    fs::create_directory(dir / "folder");
    fs::create_directory(dir / "elsewhere");
    fs::create_symlink(dir / "elsewhere" / "work.lock", dir / "link");
    // Failures to open the lock file: its parent folder is missing, the path is a folder, or it is
    // a symbolic link. Both ways of taking the lock must give the same message.
    const struct {
        fs::path file;
        int error;
    } cases[] = {{dir / "missing" / "work.lock", ENOENT}, {dir / "folder", EISDIR}, {dir / "link", ELOOP}};
    for (const auto& c : cases) {
        const std::string expected = "cannot lock " + c.file.string() + ": " + std::strerror(c.error);
        const auto waited = FolderLock::acquire(c.file);
        ASSERT_FALSE(waited) << c.file;
        EXPECT_EQ(waited.error(), expected);
        const auto tried = FolderLock::try_acquire(c.file);
        ASSERT_FALSE(tried) << c.file;
        EXPECT_EQ(tried.error(), expected);
    }
    // The link dangles, so following it while creating the lock file would have made
    // elsewhere/work.lock.
    EXPECT_TRUE(fs::is_empty(dir / "elsewhere")) << "a link is not followed";
}

}  // namespace
}  // namespace tw::os
