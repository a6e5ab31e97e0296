#pragma once

#include <cstdint>

#include "os/fd.h"
#include "os/result.h"
#include "os/wakeup.h"

namespace tw::os {

// A pidfd of process `pid`, the host's child or not: a descriptor that
// becomes readable when the process ends. Nothing, with errno set, when no
// such process is there (ESRCH) or the system has no pidfd_open.
Fd open_pidfd(std::int64_t pid);

// The end of a process that need not be the host's child (a service's
// daemon, launchd's or init's): a pidfd here, a descriptor that becomes
// readable when the process ends (a kqueue with EVFILT_PROC and NOTE_EXIT
// on macOS, docs/macos.md). Nothing wakes while the process runs.
//
// A process id names whichever process holds it when the watch opens: the
// caller that learnt the id elsewhere makes sure, after `open`, that it
// still names the process it means.
class ProcessEndWatch {
public:
    // Watches process `pid`. One that is not there (ended, or never was) is
    // a watch that has ended. Fails where the system cannot watch a process
    // that is not its child (no pidfd_open), and for an id no process can
    // have.
    static Result<ProcessEndWatch> open(std::int64_t pid);

    std::int64_t pid() const { return m_pid; }

    // Whether the process has ended, without blocking.
    bool ended() const;

    enum class Woke { ended, wake };
    // Blocks until the process ends or `wakeup` is woken, taking the wake;
    // `ended` when both. Fails only when the system cannot wait (poll).
    Result<Woke> wait(const Wakeup& wakeup) const;

private:
    ProcessEndWatch(std::int64_t pid, Fd fd) : m_pid(pid), m_fd(std::move(fd)) {}

    std::int64_t m_pid;
    // Nothing for a process that was not there.
    Fd m_fd;
};

}  // namespace tw::os
