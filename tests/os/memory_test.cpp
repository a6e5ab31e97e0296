#include "os/memory.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "os/files.h"
#include "support/temp_dir.h"

namespace tw::os {
namespace {

namespace fs = std::filesystem;

TEST(ParseMappings, ReadsRangePermissionsPathAndPrivatePages) {
    struct Case {
        const char* label;
        const char* text;
        std::vector<Mapping> expected;
    };
    const Case cases[] = {
        {"a library's code",
         "7f1c2a000000-7f1c2a400000 r-xp 00020000 fe:00 1835043                    /usr/lib/libwebkit.so.0\n",
         {{0x7f1c2a000000, 0x7f1c2a400000, false, true, "/usr/lib/libwebkit.so.0", 0}}},
        {"its data", "7f1c2b000000-7f1c2b001000 rw-p 00420000 fe:00 1835043 /usr/lib/libwebkit.so.0",
         {{0x7f1c2b000000, 0x7f1c2b001000, true, false, "/usr/lib/libwebkit.so.0", 0}}},
        {"anonymous memory", "7f1c2c000000-7f1c2c021000 rw-p 00000000 00:00 0 ",
         {{0x7f1c2c000000, 0x7f1c2c021000, true, false, "", 0}}},
        {"the kernel's names", "55d0c0a00000-55d0c0c00000 rw-p 00000000 00:00 0                          [heap]",
         {{0x55d0c0a00000, 0x55d0c0c00000, true, false, "[heap]", 0}}},
        {"a path with spaces, removed since", "1000-3000 r--s 00000000 00:05 42 /tmp/a file (deleted)",
         {{0x1000, 0x3000, false, false, "/tmp/a file (deleted)", 0}}},
        {"smaps: each mapping's own pages",
         "1000-5000 r--p 00000000 fe:00 7 /usr/lib/librelro.so\n"
         "Size:                 16 kB\n"
         "Rss:                  16 kB\n"
         "Anonymous:             8 kB\n"
         "AnonHugePages:         0 kB\n"
         "VmFlags: rd mr mw me\n"
         "5000-6000 r-xp 00004000 fe:00 7 /usr/lib/librelro.so\n"
         "Anonymous:             0 kB\n",
         {{0x1000, 0x5000, false, false, "/usr/lib/librelro.so", 8},
          {0x5000, 0x6000, false, true, "/usr/lib/librelro.so", 0}}},
        {"lines it cannot read are skipped",
         "garbage\n3000-1000 r--p 0 0 0 /backwards\n4000-5000 r-p 0 0 0 /short-perms\nAnonymous: 4 kB\n"
         "6000-7000 r--p 0 0 0 /kept\nAnonymous: many kB\n",
         {{0x6000, 0x7000, false, false, "/kept", 0}}},
        {"nothing", "", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_mappings(c.text), c.expected) << c.label;
}

TEST(OwnMappings, HoldThisProgramsCodeReadOnly) {
    const auto mappings = own_mappings();
    ASSERT_TRUE(mappings) << mappings.error();
    const fs::path self = fs::canonical("/proc/self/exe");
    // The address of a function of this program lies in a mapping of it.
    const auto here = reinterpret_cast<std::uintptr_t>(&own_mappings);
    bool found = false;
    for (const Mapping& mapping : *mappings) {
        if (mapping.start <= here && here < mapping.end) {
            EXPECT_EQ(fs::path(mapping.path), self);
            EXPECT_FALSE(mapping.writable);
            found = true;
        }
    }
    EXPECT_TRUE(found);
}

// The resident size of the mapping that starts at `start`, from smaps.
long resident_kib(std::uintptr_t start) {
    const auto smaps = read_file("/proc/self/smaps");
    if (!smaps) return -1;
    bool in_mapping = false;
    std::size_t at = 0;
    while (at < smaps->size()) {
        const auto end = smaps->find('\n', at);
        const std::string line = smaps->substr(at, end - at);
        at = end == std::string::npos ? smaps->size() : end + 1;
        if (const auto mapping = parse_mappings(line); !mapping.empty()) {
            in_mapping = mapping.front().start == start;
        } else if (in_mapping && line.starts_with("Rss:")) {
            return std::atol(line.c_str() + 4);
        }
    }
    return -1;
}

// A temporary file of `pages` pages, written out, and mappings of it.
class MappedFile {
public:
    explicit MappedFile(std::size_t pages) : m_contents(pages * page, 'f') {
        for (std::size_t i = 0; i < pages; ++i) m_contents[i * page] = static_cast<char>('a' + i % 26);
        test::write_text(m_file, m_contents);
        (void)sync_path(m_file);
    }
    ~MappedFile() {
        for (auto* mapped : m_mapped) ::munmap(mapped, m_contents.size());
    }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    // A private mapping of the whole file, every page touched.
    char* map(int protection) {
        const int fd = ::open(m_file.c_str(), O_RDONLY | O_CLOEXEC);
        void* address = ::mmap(nullptr, m_contents.size(), protection, MAP_PRIVATE, fd, 0);
        ::close(fd);
        if (address == MAP_FAILED) return nullptr;
        auto* bytes = static_cast<char*>(address);
        m_mapped.push_back(bytes);
        for (std::size_t i = 0; i < m_contents.size(); i += page) (void)static_cast<volatile char*>(bytes)[i];
        return bytes;
    }

    const std::string& contents() const { return m_contents; }
    static constexpr std::size_t page = 4096;

private:
    test::TempDir m_temp;
    fs::path m_file = m_temp / "pages";
    std::string m_contents;
    std::vector<char*> m_mapped;
};

// Whether the pages of this process are mapped now, from
// /proc/self/pagemap: a page let go of is not, until it is touched again.
class PageMap {
public:
    PageMap() : m_fd(::open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC)) {}
    ~PageMap() {
        if (m_fd >= 0) ::close(m_fd);
    }
    PageMap(const PageMap&) = delete;
    PageMap& operator=(const PageMap&) = delete;

    bool mapped(const void* address) const {
        std::uint64_t entry = 0;
        const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
        const off_t at = static_cast<off_t>(reinterpret_cast<std::uintptr_t>(address) / page * sizeof entry);
        return ::pread(m_fd, &entry, sizeof entry, at) == static_cast<ssize_t>(sizeof entry) && (entry >> 63) != 0;
    }

private:
    int m_fd;
};

// Data the dynamic linker relocates at load time, then makes read-only.
const char* const relocated_names[] = {"first", "second"};

TEST(DropLibraryData, LetsGoOfALibrarysReadOnlyDataWhichReadsTheSameAfter) {
    // Its own library and not this program's data: the kernel maps a whole
    // folio of the page cache again when any of its pages is touched, and
    // this program's other data (a sanitizer's, read by each call it
    // intercepts) may share one with the table. Not in the global scope, so
    // that no other thread's symbol lookups read the library meanwhile.
    void* library = ::dlopen(TW_DATA_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << ::dlerror();
    const auto table_of = reinterpret_cast<const char* (*)(std::size_t*)>(::dlsym(library, "tw_data_library_table"));
    ASSERT_NE(table_of, nullptr) << ::dlerror();
    std::size_t size = 0;
    const char* table = table_of(&size);
    const std::string contents(table, size);
    const PageMap pages;
    const std::size_t page = MappedFile::page;
    ASSERT_TRUE(pages.mapped(table + page));

    const auto dropped = drop_library_data();
    // Read at once, before a failure's message or anything else can touch
    // the library's pages again.
    std::vector<std::size_t> still_mapped;
    for (std::size_t i = 1; i + 1 < size / page; ++i)
        if (pages.mapped(table + i * page)) still_mapped.push_back(i);
    ASSERT_TRUE(dropped) << dropped.error();
    EXPECT_GE(*dropped, size - 2 * page);
    EXPECT_EQ(still_mapped, std::vector<std::size_t>{});
    // Mapped again from the file's pages.
    EXPECT_EQ(std::string(table, size), contents);
    ::dlclose(library);
}

TEST(DropLibraryData, KeepsCodeRelocatedDataAndEveryOtherMappingOfAFile) {
    // A read-only mapping of a file that no library loaded: another thread
    // could unmap it meanwhile, so it is never touched.
    MappedFile file(256);
    char* mapped = file.map(PROT_READ);
    ASSERT_NE(mapped, nullptr);
    const PageMap pages;
    const auto* code = reinterpret_cast<const void*>(&drop_library_data);
    (void)relocated_names[0][0];
    ASSERT_TRUE(pages.mapped(&relocated_names));

    const auto dropped = drop_library_data();
    const bool code_mapped = pages.mapped(code);
    const bool relocated_mapped = pages.mapped(&relocated_names);
    ASSERT_TRUE(dropped) << dropped.error();
    EXPECT_EQ(resident_kib(reinterpret_cast<std::uintptr_t>(mapped)), 1024);
    EXPECT_TRUE(code_mapped);
    EXPECT_TRUE(relocated_mapped);
    EXPECT_STREQ(relocated_names[1], "second");
}

TEST(IsCleanFileData, OnlyUnchangedDataOfFilesOfTheFileSystem) {
    struct Case {
        const char* label;
        Mapping mapping;
        bool expected;
    };
    const Case cases[] = {
        {"a library's read-only data", {0x1000, 0x2000, false, false, "/usr/lib/libwebkit2gtk-4.1.so.0", 0}, true},
        {"a library replaced since", {0x1000, 0x2000, false, false, "/usr/lib/old.so (deleted)", 0}, true},
        {"its code", {0x1000, 0x2000, false, true, "/usr/lib/libwebkit2gtk-4.1.so.0", 0}, false},
        {"data the dynamic linker relocated", {0x1000, 0x2000, false, false, "/usr/lib/libwebkit2gtk-4.1.so.0", 4},
         false},
        {"writable data", {0x1000, 0x2000, true, false, "/usr/lib/libwebkit2gtk-4.1.so.0", 0}, false},
        {"anonymous memory", {0x1000, 0x2000, false, false, "", 0}, false},
        {"the kernel's", {0x1000, 0x2000, false, false, "[vvar]", 0}, false},
        {"a device", {0x1000, 0x2000, false, false, "/dev/dri/renderD128", 0}, false},
        {"shared memory", {0x1000, 0x2000, false, false, "/SYSV00000000 (deleted)", 0}, false},
        {"a memfd", {0x1000, 0x2000, false, false, "/memfd:wayland-shm (deleted)", 0}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_clean_file_data(c.mapping), c.expected) << c.label;
}

// The mapping named `name` that holds `address`, if any.
std::optional<Mapping> mapping_holding(const void* address, std::string_view name) {
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    const auto mappings = own_mappings();
    if (!mappings) return std::nullopt;
    for (const Mapping& mapping : *mappings)
        if (mapping.path == name && mapping.start <= at && at < mapping.end) return mapping;
    return std::nullopt;
}

TEST(TrimHeap, GivesBackTheFreePagesInsideTheHeap) {
    // Blocks far below the size malloc maps on their own, so that they come
    // from the heap; the last one stays, so that freeing the others leaves
    // free pages inside the heap, which only a trim gives back.
    constexpr std::size_t block = 16 * 1024;
    std::vector<char*> blocks;
    for (int i = 0; i < 1024; ++i) blocks.push_back(new char[block]);
    const auto heap = mapping_holding(blocks.front(), "[heap]");
    if (!heap) {
        for (char* b : blocks) delete[] b;
        GTEST_SKIP() << "the allocator in use (a sanitizer's) does not take from the C library's heap";
    }
    for (char* b : blocks) std::fill_n(b, block, 'x');
    char* last = blocks.back();
    blocks.pop_back();
    for (char* b : blocks) delete[] b;
    const long before = resident_kib(heap->start);
    EXPECT_TRUE(trim_heap());
    // The 16 MiB the freed blocks held, less what the heap's other users keep.
    EXPECT_GT(before - resident_kib(heap->start), 15 * 1024) << before;
    delete[] last;
}

}  // namespace
}  // namespace tw::os
