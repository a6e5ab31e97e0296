#pragma once

#include <utility>

#include "os/fd.h"
#include "os/result.h"

namespace tw::os {

// A descriptor that any thread makes readable to end another thread's poll
// at once: an eventfd here (a pipe on macOS). A wake given before the poll
// begins still ends it, so the waiter may look at its state, then poll.
class Wakeup {
public:
    static Result<Wakeup> open();

    // Readable from a `wake` until `take`.
    int descriptor() const { return m_fd.get(); }
    // Any thread.
    void wake() const;
    // Takes what waits, without blocking; whether anything did.
    bool take() const;

private:
    explicit Wakeup(Fd fd) : m_fd(std::move(fd)) {}
    Fd m_fd;
};

}  // namespace tw::os
