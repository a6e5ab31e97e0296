#include "os/shared_library.h"

#include <dlfcn.h>

namespace tw::os {

std::string shared_library_file(std::string_view name, int major) {
#if defined(__APPLE__)
    return "lib" + std::string(name) + "." + std::to_string(major) + ".dylib";
#else
    return "lib" + std::string(name) + ".so." + std::to_string(major);
#endif
}

Result<void> load_shared_library(const std::string& file) {
    // Never closed: a library such as libcurl keeps threads and handlers of
    // its TLS library that must not lose their code.
    if (!dlopen(file.c_str(), RTLD_NOW | RTLD_GLOBAL)) {
        const char* why = dlerror();
        return fail("cannot load " + file + ": " + (why ? why : "unknown error"));
    }
    return {};
}

Result<void*> find_global_symbol(const std::string& name) {
    dlerror();
    void* address = dlsym(RTLD_DEFAULT, name.c_str());
    if (const char* why = dlerror()) return fail("cannot find " + name + ": " + why);
    if (!address) return fail("cannot find " + name + ": it is null");
    return address;
}

}  // namespace tw::os
