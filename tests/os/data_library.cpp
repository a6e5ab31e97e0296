// Loaded by os_tests while they run (memory_test.cpp), never linked: a table
// of read-only data that nothing but the test touches, so that whether its
// pages are mapped tells what a drop did to them.
#include <array>
#include <cstddef>

namespace {

constexpr std::size_t page = 4096;
constexpr std::size_t pages = 64;

// A letter at the start of each page.
constexpr std::array<char, pages * page> make_table() {
    std::array<char, pages * page> table{};
    for (std::size_t i = 0; i < pages; ++i) table[i * page] = static_cast<char>('a' + i % 26);
    return table;
}

constexpr auto table = make_table();

}  // namespace

extern "C" const char* tw_data_library_table(std::size_t* size) {
    *size = table.size();
    return table.data();
}
