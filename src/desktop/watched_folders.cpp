/*
 * Puts a rate limit between the platform's file monitor and the owner of a folder watch. Each
 * report of the monitor goes to a ChangeCoalescer, whose decision leads to a call at once, to a
 * delayed check that asks the rule again, or to nothing. The returned handle owns both the monitor
 * and the shared rule, so dropping it also silences the checks still waiting.
 */
#include "desktop/watched_folders.h"

#include "desktop/change_coalescer.h"

namespace tw::desktop {
namespace {

// How often a burst of changes reaches the owner at most.
constexpr auto change_gap = std::chrono::milliseconds(50);

// What a running watch shares with its delayed checks, which find it gone
// once the watch has ended.
struct Coalesced {
    ChangeCoalescer rule{change_gap};
    std::function<void()> on_change;
};

// Holds the lasting strong reference to the shared state. Members are destroyed in reverse order,
// so the monitor goes before the state it reports to.
class CoalescedWatching final : public Watching {
public:
    CoalescedWatching(std::shared_ptr<Coalesced> coalesced, std::unique_ptr<Watching> monitor)
        : m_coalesced(std::move(coalesced)), m_monitor(std::move(monitor)) {}

private:
    std::shared_ptr<Coalesced> m_coalesced;
    std::unique_ptr<Watching> m_monitor;
};

}  // namespace

Result<std::unique_ptr<Watching>> WatchedFolders::watch(FolderWatchSpec spec, std::function<void()> on_change) {
    auto watch = TW_TRY(os::FolderWatch::open(std::move(spec.folder), std::move(spec.names)));
    auto coalesced = std::make_shared<Coalesced>();
    coalesced->on_change = std::move(on_change);
    // The callbacks hold the state weakly: a strong reference in a delayed task would let
    // on_change run after the owner had dropped the handle.
    std::weak_ptr<Coalesced> weak = coalesced;
    auto on_changes = [post_after = m_post_after, weak] {
        // The lock keeps the state, and on_change inside it, alive through the call even if the
        // owner drops the handle from within it.
        const auto shared = weak.lock();
        if (!shared) return;
        const auto now = ChangeCoalescer::Clock::now();
        const auto decision = shared->rule.changed(now);
        if (decision.act == ChangeCoalescer::Act::call) {
            shared->on_change();
        } else if (decision.act == ChangeCoalescer::Act::check_later) {
            // Rounded up, as a wait cut to whole milliseconds would run the check too early: 12.3
            // ms becomes 13 ms, not 12.
            const auto wait = std::chrono::ceil<std::chrono::milliseconds>(decision.at - now);
            post_after(wait, [weak] {
                const auto again = weak.lock();
                if (again && again->rule.check(ChangeCoalescer::Clock::now())) again->on_change();
            });
        }
    };
    auto monitor = TW_TRY(m_monitor(std::move(watch), std::move(on_changes)));
    return std::unique_ptr<Watching>(std::make_unique<CoalescedWatching>(std::move(coalesced), std::move(monitor)));
}

}  // namespace tw::desktop
