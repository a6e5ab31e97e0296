#pragma once

#include <chrono>

namespace tw {

// How long the main window stays hidden before its web view is released.
// Each executable defines it in a source of its own from its build setting,
// so that the rest of the application is compiled once for the shipped
// executable and for the copies the tests and benchmarks run.
extern const std::chrono::seconds view_release_delay;

}  // namespace tw
