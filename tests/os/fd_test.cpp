/*
 * Checks that an Fd closes its descriptor once and lets go of it when asked, and that the file,
 * lock and watch routines give back the descriptors they open. The Fd tests hand the write end of
 * a Pipe to an Fd, then ask the read end whether that write end is gone. The FileRoutines cases
 * count the descriptors of the whole process before and after one routine runs in a fresh folder,
 * on successful paths and on failing ones.
 */
#include "os/fd.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <utility>

#include "../support/temp_dir.h"
#include "os/files.h"
#include "os/folder_lock.h"
#include "os/folder_swap.h"
#include "os/folder_watch.h"

namespace tw::os {
namespace {

using test::TempDir;
using test::write_text;

// A pipe whose write end a test hands to an Fd: the read end sees the end
// of the stream once, and only once, every copy of the write end is closed.
struct Pipe {
    int read = -1;
    int write = -1;

    // The read end is made non-blocking so that writer_closed() can ask at any moment without
    // hanging while a writer is still open.
    Pipe() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) std::abort();
        read = fds[0];
        write = fds[1];
        ::fcntl(read, F_SETFL, O_NONBLOCK);
    }
    // Closes the read end alone. The write end belongs to the Fd or test that took it, and closing
    // its number again here could hit an unrelated descriptor opened since under the same number.
    ~Pipe() { ::close(read); }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    // Whether the write end is closed everywhere: a read finds the end of
    // the stream rather than nothing yet.
    bool writer_closed() const {
        // Nothing is ever written to the pipe, so the read gives -1 (EAGAIN) while a write end is
        // open and 0 once the last one is closed.
        char byte;
        return ::read(read, &byte, 1) == 0;
    }
};

TEST(Fd, ClosesWhatItHoldsWhenItGoes) {
    Pipe pipe;
    {
        const Fd fd(pipe.write);
        EXPECT_TRUE(fd);
        EXPECT_EQ(fd.get(), pipe.write);
        EXPECT_FALSE(pipe.writer_closed());
    }
    EXPECT_TRUE(pipe.writer_closed());
}

TEST(Fd, AFailedOpenHoldsNothing) {
    const Fd failed(::open("/nonexistent/tidewharf", O_RDONLY | O_CLOEXEC));
    EXPECT_FALSE(failed);
    EXPECT_EQ(failed.get(), -1);
    EXPECT_FALSE(Fd());
}

TEST(Fd, AMoveHandsTheDescriptorOnAndClosesItOnce) {
    Pipe first, second;
    Fd from(first.write);
    Fd to(std::move(from));
    // The source must be empty after the move: if it kept the number, its destructor would close a
    // descriptor that `to` now owns.
    EXPECT_FALSE(from);
    EXPECT_EQ(to.get(), first.write);
    EXPECT_FALSE(first.writer_closed());

    // Assigning closes what the target held before.
    Fd other(second.write);
    to = std::move(other);
    EXPECT_TRUE(first.writer_closed());
    EXPECT_FALSE(second.writer_closed());
    EXPECT_FALSE(other);

    to.reset();
    EXPECT_FALSE(to);
    EXPECT_TRUE(second.writer_closed());
}

TEST(Fd, ClosingKeepsTheErrorOfTheCallBefore) {
    Pipe pipe;
    Fd fd(pipe.write);
    // Set by hand as if a write had just failed: code that drops its Fd on the way out can then
    // still report that first error.
    errno = ENOSPC;
    fd.reset();
    // Compared before writer_closed() runs, because its read would itself set errno to EAGAIN if
    // the pipe were still open.
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_TRUE(pipe.writer_closed());
}

TEST(Fd, AnExplicitCloseReportsItsOutcome) {
    Pipe pipe;
    Fd fd(pipe.write);
    const auto closed = fd.close();
    EXPECT_TRUE(closed.ok());
    EXPECT_FALSE(fd);
    EXPECT_TRUE(pipe.writer_closed());
    EXPECT_TRUE(fd.close().ok()) << "nothing held, nothing to report";

    // A number no open file has: the close fails, and the Fd still lets go.
    Fd never_opened(1 << 20);
    const auto failed = never_opened.close();
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), std::strerror(EBADF));
    EXPECT_FALSE(never_opened);
}

TEST(Fd, AReleasedDescriptorStaysOpenForItsNewOwner) {
    Pipe pipe;
    int taken = -1;
    {
        Fd fd(pipe.write);
        taken = fd.release();
        EXPECT_FALSE(fd);
    }
    EXPECT_EQ(taken, pipe.write);
    // The Fd has been destroyed by now, so an open pipe shows that release() took the closing away
    // from it.
    EXPECT_FALSE(pipe.writer_closed());
    ::close(taken);
    EXPECT_TRUE(pipe.writer_closed());
}

// Counts the entries of /proc/self/fd. Listing the folder takes a descriptor of its own, which
// appears in each count alike and so cancels out when two counts are compared.
size_t open_descriptors() {
    return static_cast<size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

struct DescriptorCase {
    const char* name;
    std::function<void(const TempDir&)> run;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in a failure
// instead of the raw bytes of the struct.
void PrintTo(const DescriptorCase& c, std::ostream* os) { *os << c.name; }

class FileRoutines : public ::testing::TestWithParam<DescriptorCase> {};

// Every way out of the routines that open descriptors, the failures above
// all, gives back what it opened.
TEST_P(FileRoutines, LeaveNoDescriptorOpen) {
    TempDir dir;
    write_text(dir / "tree" / "relay" / "server.js", "relay\n");
    write_text(dir / "file", "contents");
    // Taken after the fixtures are written, so that the difference comes from the routine alone.
    const size_t before = open_descriptors();
    GetParam().run(dir);
    EXPECT_EQ(open_descriptors(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FileRoutines,
    ::testing::Values(
        DescriptorCase{"read", [](const TempDir& d) { EXPECT_TRUE(read_file(d / "file").ok()); }},
        DescriptorCase{"read of a folder", [](const TempDir& d) { EXPECT_FALSE(read_file(d / "tree").ok()); }},
        DescriptorCase{"atomic write", [](const TempDir& d) { EXPECT_TRUE(write_file_atomically(d / "file", "x").ok()); }},
        DescriptorCase{"atomic write into a missing folder",
                       [](const TempDir& d) { EXPECT_FALSE(write_file_atomically(d / "no" / "file", "x").ok()); }},
        DescriptorCase{"flush", [](const TempDir& d) { EXPECT_TRUE(sync_path(d / "file").ok()); }},
        DescriptorCase{"flush refused", [](const TempDir&) { EXPECT_FALSE(sync_path("/dev/null").ok()); }},
        DescriptorCase{"tree flush", [](const TempDir& d) { EXPECT_TRUE(sync_tree(d / "tree").ok()); }},
        DescriptorCase{"tree flush refused part-way",
                       [](const TempDir&) { EXPECT_FALSE(sync_tree("/proc/sys/kernel/random").ok()); }},
        DescriptorCase{"file system flush", [](const TempDir& d) { EXPECT_TRUE(sync_file_system(d.path()).ok()); }},
        DescriptorCase{"new folder", [](const TempDir& d) { EXPECT_TRUE(create_new_folder(d / "new").ok()); }},
        DescriptorCase{"lock taken and let go",
                       [](const TempDir& d) {
                           // The lock lives until the end of the lambda, so it is let go before
                           // the second count is taken.
                           auto lock = FolderLock::acquire(d / "lock");
                           EXPECT_TRUE(lock.ok());
                       }},
        DescriptorCase{"watch opened and ended",
                       [](const TempDir& d) {
                           auto watch = FolderWatch::open(d / "tree", {"server.js"});
                           EXPECT_TRUE(watch.ok());
                       }}));

}  // namespace
}  // namespace tw::os
