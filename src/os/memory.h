#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "os/result.h"

// Giving memory back while the application has little to do.
namespace tw::os {

// Returns the heap's free pages to the system (glibc's malloc_trim). False
// when nothing went back, or where the C library offers no such call.
bool trim_heap();

// One mapping of /proc/PID/maps, or of /proc/PID/smaps with its count of
// private pages.
struct Mapping {
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    bool writable = false;
    bool executable = false;
    // The file it maps; empty for anonymous memory, and "[heap]", "[stack]"
    // and the like for the kernel's own names.
    std::string path;
    // Pages of its own this process holds in it (smaps' "Anonymous"): what
    // it wrote, or what the dynamic linker relocated, in a private mapping
    // of a file. Zero when read from maps.
    std::size_t anonymous_kib = 0;

    bool operator==(const Mapping&) const = default;
};

// The mappings of a /proc/PID/maps or /proc/PID/smaps text; lines it cannot
// read are skipped.
std::vector<Mapping> parse_mappings(std::string_view maps);

// This process's mappings, with their private pages (smaps). Fails where
// /proc is not there to read.
Result<std::vector<Mapping>> own_mappings();

// Whether `mapping` holds read-only data of a file, each page as it is in
// the file: a file of the file system, mapped neither writable nor
// executable, with no page of this process's own; not shared memory,
// devices or memfds. Code is left out: the next show runs much of it again,
// and mapping it again costs that show more than the data does
// (bench/README.md).
bool is_clean_file_data(const Mapping& mapping);

// Lets go of the pages of the read-only data of the executable and of every
// library loaded (each segment neither writable nor executable, whose
// mapping is clean file data), with madvise MADV_DONTNEED: they stay in the
// system's page cache, clean and mapped by no one else, the first memory
// the kernel takes when it needs some. The mappings stay; a page touched
// again is mapped again from the cache, or read from its file if the system
// took it meanwhile. Nothing is lost, as each page dropped was its file's.
// Only the loaded objects' segments are touched, while the dynamic linker's
// lock holds them in place: another thread may unmap any other file at any
// moment, and a range it maps anew in its place would lose its contents to
// a drop meant for the file. Returns the bytes let go; a range the kernel
// refuses is passed over.
Result<std::size_t> drop_library_data();

}  // namespace tw::os
