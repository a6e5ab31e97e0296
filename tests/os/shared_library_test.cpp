/*
 * Checks loading a shared library into the running process and then finding symbols by name across
 * that whole process. The path is load, look up, then call through a plain function pointer, so an
 * answer proves that the address was right. Failures come back as values whose text names the
 * library or symbol asked for.
 */
#include "os/shared_library.h"

#include <gtest/gtest.h>

#include <string>

// The program's own definition of a function the loaded library also has.
extern "C" int tw_loaded_library_stand_in() { return 2; }

namespace tw::os {
namespace {

using Answer = int (*)();

int call(const std::string& name) {
    // A failed lookup is recorded with its error and gives -1, which is neither expected answer,
    // so no missing address is ever called.
    auto found = find_global_symbol(name);
    EXPECT_TRUE(found) << found.error();
    return found ? reinterpret_cast<Answer>(found.value())() : -1;
}

TEST(SharedLibraryTest, NamesTheFileOfAMajorVersion) {
#if defined(__APPLE__)
    EXPECT_EQ(shared_library_file("curl", 4), "libcurl.4.dylib");
#else
    EXPECT_EQ(shared_library_file("curl", 4), "libcurl.so.4");
#endif
}

// One test, in order: the library is loaded once for the whole process.
TEST(SharedLibraryTest, ItsSymbolsAreFoundOnceLoadedAndTheProgramsOwnComeFirst) {
    const auto before = find_global_symbol("tw_loaded_library_answer");
    ASSERT_FALSE(before);
    // rfind from position 0 can only match at the start, so this checks the prefix and leaves the
    // rest of the message open.
    EXPECT_EQ(before.error().rfind("cannot find tw_loaded_library_answer: ", 0), 0u) << before.error();

    const auto loaded = load_shared_library(TW_LOADED_LIBRARY);
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(call("tw_loaded_library_answer"), 42);
    // The 2 comes from the definition at the top of this file, which shows that the program is
    // searched ahead of the library.
    EXPECT_EQ(call("tw_loaded_library_stand_in"), 2);
    // Loading it again changes nothing.
    ASSERT_TRUE(load_shared_library(TW_LOADED_LIBRARY));
    EXPECT_EQ(call("tw_loaded_library_answer"), 42);
}

TEST(SharedLibraryTest, AMissingLibraryOrSymbolIsAFailureThatNamesIt) {
    const auto library = load_shared_library("libtw-no-such-library.so.1");
    ASSERT_FALSE(library);
    EXPECT_EQ(library.error().rfind("cannot load libtw-no-such-library.so.1: ", 0), 0u) << library.error();

    const auto symbol = find_global_symbol("tw_no_such_symbol");
    ASSERT_FALSE(symbol);
    EXPECT_EQ(symbol.error().rfind("cannot find tw_no_such_symbol: ", 0), 0u) << symbol.error();
}

}  // namespace
}  // namespace tw::os
