#pragma once

#include <chrono>
#include <string>

namespace tw::os {

// Reads lines from a descriptor, standard input by default, and never past
// the end of the line it returns: a process that inherits the descriptor
// (the copy an update's restart hands over to) reads on from the next line.
class InputLines {
public:
    explicit InputLines(int fd = 0) : m_fd(fd) {}

    enum class Got {
        line,      // `line` holds the next line, without its newline
        nothing,   // no input arrived within the wait
        end,       // end of input, or a read error; a last line without a newline comes first
    };

    // Waits up to `wait` for input, then reads one whole line.
    Got next(std::string& line, std::chrono::milliseconds wait);

private:
    // One line from a file, read in blocks; the offset is set back to the
    // line's end.
    Got from_file(std::string& line);
    // One line from a pipe or terminal, a byte at a time: what is read from
    // a pipe cannot be put back.
    Got from_stream(std::string& line);

    int m_fd;
    bool m_ended = false;
};

}  // namespace tw::os
