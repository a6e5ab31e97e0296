#pragma once

#include "os/result.h"

namespace tw::os {

// An open file descriptor we own, closed when this goes, so that no way out
// of a routine leaks one. Closing keeps errno as it was: an error read from
// it after an early return names the call that failed, not the close.
class Fd {
public:
    Fd() = default;
    // Takes `fd`; a negative one (a failed open) holds nothing.
    explicit Fd(int fd) : m_fd(fd < 0 ? -1 : fd) {}
    Fd(Fd&& other) noexcept;
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }

    // Closes what it holds, if anything, ignoring the outcome.
    void reset();
    // Closes now and says whether the close failed, as it may after writes
    // it flushes late (some file systems report a failed write-back only
    // here). The descriptor is gone either way: a close is never retried.
    Result<void> close();
    // Hands the descriptor to another owner (a directory stream) and holds
    // nothing.
    [[nodiscard]] int release();

private:
    int m_fd = -1;
};

}  // namespace tw::os
