#include "os/files.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "../support/temp_dir.h"

namespace tw::os {
namespace {

using test::read_text;
using test::TempDir;
using test::write_text;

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
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{16, 16};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const auto result = write_file_atomically(dir / "config.json", std::string(4096, 'x'));
        ::_exit(result.ok() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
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
    write_text(dir / "data", std::string("a\0b", 3));
    auto data = read_file(dir / "data");
    ASSERT_TRUE(data.ok());
    EXPECT_EQ(*data, std::string("a\0b", 3));

    auto missing = read_file(dir / "absent");
    ASSERT_FALSE(missing.ok());
    EXPECT_NE(missing.error().find("absent"), std::string::npos);
}

}  // namespace
}  // namespace tw::os
