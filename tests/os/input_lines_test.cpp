#include "os/input_lines.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "../support/temp_dir.h"

namespace tw::os {
namespace {

using Got = InputLines::Got;
using std::chrono::milliseconds;

// What is left to read on `fd` once the reader has taken its lines.
std::string rest_of(int fd) {
    std::string out;
    char buffer[256];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<size_t>(n));
    return out;
}

const std::string text = "{\"a\":1}\n\n" + std::string(5000, 'x') + "\nlast";

// A file and a pipe holding `text`, the pipe's writing end closed.
struct Sources {
    Sources() {
        test::write_text(dir / "input", text);
        file = ::open((dir / "input").c_str(), O_RDONLY);
        int fds[2];
        if (::pipe(fds) == 0) {
            pipe = fds[0];
            (void)!::write(fds[1], text.data(), text.size());
            ::close(fds[1]);
        }
    }
    ~Sources() {
        ::close(file);
        ::close(pipe);
    }
    test::TempDir dir;
    int file = -1;
    int pipe = -1;
};

// Whatever the descriptor, a line is read up to its newline and not a byte
// further: a process that shares the descriptor reads on from there.
TEST(InputLines, ReadsALineAndNotAByteMoreFromAFileOrAPipe) {
    Sources sources;
    ASSERT_GE(sources.file, 0);
    ASSERT_GE(sources.pipe, 0);
    for (const int fd : {sources.file, sources.pipe}) {
        InputLines lines(fd);
        std::string line;
        ASSERT_EQ(lines.next(line, milliseconds(1000)), Got::line) << fd;
        EXPECT_EQ(line, "{\"a\":1}");
        ASSERT_EQ(lines.next(line, milliseconds(1000)), Got::line) << fd;
        EXPECT_EQ(line, "");
        EXPECT_EQ(rest_of(fd), std::string(5000, 'x') + "\nlast") << fd;
    }
}

TEST(InputLines, ALastLineWithoutNewlineComesBeforeTheEnd) {
    Sources sources;
    for (const int fd : {sources.file, sources.pipe}) {
        InputLines lines(fd);
        std::vector<std::string> got;
        std::string line;
        while (lines.next(line, milliseconds(1000)) == Got::line) got.push_back(line);
        EXPECT_EQ(got, (std::vector<std::string>{"{\"a\":1}", "", std::string(5000, 'x'), "last"})) << fd;
        EXPECT_EQ(lines.next(line, milliseconds(0)), Got::end) << fd;
    }
}

TEST(InputLines, NothingYetWhileAnOpenPipeIsEmpty) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    InputLines lines(fds[0]);
    std::string line;
    EXPECT_EQ(lines.next(line, milliseconds(20)), Got::nothing);
    (void)!::write(fds[1], "later\n", 6);
    EXPECT_EQ(lines.next(line, milliseconds(1000)), Got::line);
    EXPECT_EQ(line, "later");
    ::close(fds[1]);
    EXPECT_EQ(lines.next(line, milliseconds(1000)), Got::end);
    ::close(fds[0]);
}

}  // namespace
}  // namespace tw::os
