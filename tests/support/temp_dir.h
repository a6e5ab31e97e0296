#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "os/files.h"

namespace tw::test {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary directory, removed with its
// contents when the test ends, read-only folders inside it included.
class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "tidewharf-test-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        m_path = pattern;
    }
    ~TempDir() { (void)os::remove_tree(m_path); }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const fs::path& path() const { return m_path; }
    fs::path operator/(const fs::path& child) const { return m_path / child; }

private:
    fs::path m_path;
};

inline void write_text(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

inline std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// An executable script, for fake programs on PATH.
inline void write_script(const fs::path& path, std::string_view text) {
    write_text(path, text);
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

}  // namespace tw::test
