// Takes the lock on LOCK_FILE and holds it until its standard input closes,
// so that a test can hold a lock in another process.
//
//   folder_lock_hold wait|try LOCK_FILE
//
// "wait" waits while another holds the lock; "try" gives up then. Prints
// "held" once it holds the lock, "busy" when it gave up. Exits 0, 1 when
// the lock cannot be taken, 2 on bad arguments.
#include <iostream>
#include <optional>
#include <string_view>

#include "../support/piped_child.h"
#include "os/folder_lock.h"

using namespace tw;

namespace {

Result<std::optional<os::FolderLock>> take(std::string_view mode, const char* lock_file) {
    if (mode == "try") return os::FolderLock::try_acquire(lock_file);
    return std::optional<os::FolderLock>(TW_TRY(os::FolderLock::acquire(lock_file)));
}

}  // namespace

int main(int argc, char** argv) {
    const std::string_view mode = argc == 3 ? argv[1] : "";
    if (mode != "wait" && mode != "try") {
        std::cerr << "usage: folder_lock_hold wait|try LOCK_FILE\n";
        return 2;
    }
    const auto lock = take(mode, argv[2]);
    if (!lock) {
        std::cerr << lock.error() << "\n";
        return 1;
    }
    if (!*lock) {
        std::cout << "busy" << std::endl;
        return 0;
    }
    test::pause_until_input_closes("held");
    return 0;
}
