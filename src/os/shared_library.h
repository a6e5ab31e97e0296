#pragma once

#include <string>
#include <string_view>

#include "os/result.h"

namespace tw::os {

// The file name of major version `major` of the shared library `name`:
// ("curl", 4) is libcurl.so.4 on Linux, libcurl.4.dylib on macOS.
std::string shared_library_file(std::string_view name, int major);

// Loads a shared library while the program runs, for one that only some
// runs need: start-up then spends nothing on linking it and its own
// dependencies. It stays loaded until the process ends, and its symbols
// join the program's global ones.
Result<void> load_shared_library(const std::string& file);

// The address of the function or variable `name` among the program's
// global symbols, found in the order the dynamic linker binds them at
// start-up: the executable and the libraries loaded with it first, then
// those load_shared_library added. An executable's own definition (a
// test's stand-in) so wins over a loaded library's, as it does for a
// library linked in.
Result<void*> find_global_symbol(const std::string& name);

}  // namespace tw::os
