// Built only into tw_runtime_faults, the library the tests link.
#include "runtime/refresh_faults.h"

#include <filesystem>
#include <utility>

namespace tw::runtime {
namespace {

// The one hook, shared by the setter and `refresh_fault`; built empty on first use, so no step
// fails until a test sets one.
RefreshFaultHook& installed_hook() {
    static RefreshFaultHook hook;
    return hook;
}

}  // namespace

void set_refresh_fault_hook(RefreshFaultHook hook) { installed_hook() = std::move(hook); }

std::error_code refresh_fault(RefreshStep step) {
    const auto& hook = installed_hook();
    return hook ? hook(step) : std::error_code();
}

os::CopyFault refresh_copy_fault() {
    // The hook is looked up at each call, not captured, and never learns the path; only the
    // error's number is passed on, without its category.
    return [](const std::filesystem::path&) { return refresh_fault(RefreshStep::check_copied_file).value(); };
}

}  // namespace tw::runtime
