/*
 * Hands out input one line at a time. `next` polls for data, then picks a reader by whether the
 * descriptor can seek. Both readers append to the caller's string and set `m_ended` when a read
 * finds no more, after which `next` returns `end` without touching the descriptor.
 */
#include "os/input_lines.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tw::os {

InputLines::Got InputLines::next(std::string& line, std::chrono::milliseconds wait) {
    line.clear();
    if (m_ended) return Got::end;
    pollfd fd{m_fd, POLLIN, 0};
    int ready = 0;
    do ready = ::poll(&fd, 1, static_cast<int>(wait.count()));
    while (ready < 0 && errno == EINTR);
    if (ready == 0) return Got::nothing;
    if (ready < 0) {
        m_ended = true;
        return Got::end;
    }
    return ::lseek(m_fd, 0, SEEK_CUR) >= 0 ? from_file(line) : from_stream(line);
}

InputLines::Got InputLines::from_file(std::string& line) {
    char block[65536];
    for (;;) {
        const ssize_t n = ::read(m_fd, block, sizeof block);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            m_ended = true;
            return line.empty() ? Got::end : Got::line;
        }
        if (const void* newline = std::memchr(block, '\n', static_cast<size_t>(n))) {
            // With 10 bytes read and the newline at index 3, the seek moves by 3 + 1 - 10 = -6,
            // leaving the offset at 4, the first byte of the next line.
            const auto used = static_cast<const char*>(newline) - block;
            line.append(block, static_cast<size_t>(used));
            ::lseek(m_fd, used + 1 - n, SEEK_CUR);
            return Got::line;
        }
        line.append(block, static_cast<size_t>(n));
    }
}

InputLines::Got InputLines::from_stream(std::string& line) {
    for (;;) {
        char c = 0;
        const ssize_t n = ::read(m_fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            m_ended = true;
            return line.empty() ? Got::end : Got::line;
        }
        if (c == '\n') return Got::line;
        line.push_back(c);
    }
}

}  // namespace tw::os
