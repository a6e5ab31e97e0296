#include "os/memory.h"

#include <sys/mman.h>

// malloc_trim is glibc's own; other C libraries give freed memory back by
// themselves or not at all.
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <charconv>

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

Result<std::size_t> drop_clean_file_data() {
    std::size_t bytes = 0;
    for (const Mapping& mapping : TW_TRY(own_mappings())) {
        if (!is_clean_file_data(mapping)) continue;
        const std::size_t length = mapping.end - mapping.start;
        if (::madvise(reinterpret_cast<void*>(mapping.start), length, MADV_DONTNEED) == 0) bytes += length;
    }
    return bytes;
}

}  // namespace tw::os
