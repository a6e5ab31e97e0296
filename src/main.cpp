#include "app_main.h"

namespace {

// The copy built with TW_POLL_ONLY, for the live-status benchmark, leaves
// the page to its poll, as the application was before it watched the
// bridge's state folder.
#ifdef TW_POLL_ONLY
constexpr bool live_status_push = false;
#else
constexpr bool live_status_push = true;
#endif

}  // namespace

int main(int argc, char** argv) {
    tw::shell::RunOptions run_options;
    run_options.live_status_push = live_status_push;
    return tw::app_main(argc, argv, std::move(run_options));
}
