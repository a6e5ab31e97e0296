#include "os/memory.h"

#include <sys/mman.h>
#include <unistd.h>

// malloc_trim is glibc's own; other C libraries give freed memory back by
// themselves or not at all.
#if defined(__GLIBC__)
#include <malloc.h>
#endif
// The loaded objects and their segments, where the dynamic linker is ELF's.
#if defined(__linux__)
#include <link.h>
#endif

#include <algorithm>
#include <charconv>
#include <utility>
#include <vector>

#include "os/files.h"

namespace tw::os {
namespace {

// The next field of a line, spaces before it skipped.
std::string_view take_field(std::string_view& line) {
    const auto begin = line.find_first_not_of(' ');
    if (begin == std::string_view::npos) {
        line = {};
        return {};
    }
    line.remove_prefix(begin);
    const auto end = line.find(' ');
    const std::string_view field = line.substr(0, end);
    line.remove_prefix(end == std::string_view::npos ? line.size() : end);
    return field;
}

template <class Number>
bool parse_number(std::string_view text, Number& value, int base) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    return error == std::errc() && end == text.data() + text.size();
}

// A mapping's line: "START-END PERMS OFFSET DEV INODE [PATH]", the path
// perhaps with spaces.
bool parse_mapping_line(std::string_view line, Mapping& mapping) {
    const std::string_view range = take_field(line);
    const std::string_view perms = take_field(line);
    for (int skipped = 0; skipped < 3; ++skipped) take_field(line);
    const auto dash = range.find('-');
    if (dash == std::string_view::npos || perms.size() != 4 || !parse_number(range.substr(0, dash), mapping.start, 16) ||
        !parse_number(range.substr(dash + 1), mapping.end, 16) || mapping.end <= mapping.start) {
        return false;
    }
    mapping.writable = perms[1] == 'w';
    mapping.executable = perms[2] == 'x';
    const auto path = line.find_first_not_of(' ');
    if (path != std::string_view::npos) mapping.path = std::string(line.substr(path));
    return true;
}

}  // namespace

bool trim_heap() {
#if defined(__GLIBC__)  // see the include above
    return malloc_trim(0) == 1;
#else
    return false;
#endif
}

std::vector<Mapping> parse_mappings(std::string_view maps) {
    std::vector<Mapping> mappings;
    while (!maps.empty()) {
        const auto newline = maps.find('\n');
        std::string_view line = maps.substr(0, newline);
        maps.remove_prefix(newline == std::string_view::npos ? maps.size() : newline + 1);

        // smaps follows each mapping with lines of "Name: value [kB]".
        std::string_view fields = line;
        if (const std::string_view name = take_field(fields); name.ends_with(':')) {
            std::size_t kib = 0;
            if (name == "Anonymous:" && !mappings.empty() && parse_number(take_field(fields), kib, 10))
                mappings.back().anonymous_kib = kib;
            continue;
        }
        Mapping mapping;
        if (parse_mapping_line(line, mapping)) mappings.push_back(std::move(mapping));
    }
    return mappings;
}

Result<std::vector<Mapping>> own_mappings() {
    return parse_mappings(TW_TRY_WITH("cannot read this process's mappings", read_file("/proc/self/smaps")));
}

bool is_clean_file_data(const Mapping& mapping) {
    const std::string_view path = mapping.path;
    return !mapping.writable && !mapping.executable && mapping.anonymous_kib == 0 && path.starts_with('/') &&
           !path.starts_with("/dev/") && !path.starts_with("/SYSV") && !path.starts_with("/memfd:");
}

#if defined(__linux__)
namespace {

struct DataDrop {
    const std::vector<Mapping>& mappings;
    std::uintptr_t page;
    std::size_t bytes = 0;
};

// Whether [start, end) lies within one mapping of `mappings` that is clean
// file data.
bool within_clean_mapping(const std::vector<Mapping>& mappings, std::uintptr_t start, std::uintptr_t end) {
    return std::any_of(mappings.begin(), mappings.end(), [&](const Mapping& mapping) {
        return mapping.start <= start && end <= mapping.end && is_clean_file_data(mapping);
    });
}

// For each loaded object, under the dynamic linker's lock: drops the whole
// pages of its read-only segments. The program headers are read first: they
// lie in such a segment, and reading one after the drop would fault it back
// with the pages around it.
int drop_object_data(dl_phdr_info* object, std::size_t, void* data) {
    auto& drop = *static_cast<DataDrop*>(data);
    std::vector<std::pair<std::uintptr_t, std::uintptr_t>> ranges;
    for (std::size_t i = 0; i < object->dlpi_phnum; ++i) {
        const auto& segment = object->dlpi_phdr[i];
        if (segment.p_type != PT_LOAD || (segment.p_flags & (PF_W | PF_X)) != 0) continue;
        const std::uintptr_t first = object->dlpi_addr + segment.p_vaddr;
        const std::uintptr_t start = (first + drop.page - 1) & ~(drop.page - 1);
        const std::uintptr_t end = (first + segment.p_memsz) & ~(drop.page - 1);
        if (start < end && within_clean_mapping(drop.mappings, start, end)) ranges.emplace_back(start, end);
    }
    for (const auto& [start, end] : ranges)
        if (::madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTNEED) == 0) drop.bytes += end - start;
    return 0;
}

}  // namespace

#endif

Result<std::size_t> drop_library_data() {
#if defined(__linux__)
    const std::vector<Mapping> mappings = TW_TRY(own_mappings());
    DataDrop drop{mappings, static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE))};
    ::dl_iterate_phdr(drop_object_data, &drop);
    return drop.bytes;
#else
    return std::size_t{0};
#endif
}

}  // namespace tw::os
