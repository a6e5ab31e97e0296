#include "updates/install.h"

#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "os/files.h"
#include "os/folder_lock.h"
#include "os/folder_swap.h"
#include "updates/installed_files.h"

namespace tw::updates {
namespace {

using ReadArchive = std::unique_ptr<archive, decltype(&archive_read_free)>;
using DiskArchive = std::unique_ptr<archive, decltype(&archive_write_free)>;

std::string archive_text(archive* a) {
    const char* text = archive_error_string(a);
    return text ? text : "unknown archive error";
}

// The entry's name as relative components without "." ones; nothing when it
// is absolute or climbs with "..".
std::optional<std::vector<std::string>> safe_components(std::string_view name) {
    if (name.empty() || name.front() == '/') return std::nullopt;
    std::vector<std::string> parts;
    for (const auto& part : fs::path(name)) {
        const std::string text = part.string();
        if (text.empty() || text == ".") continue;
        if (text == "..") return std::nullopt;
        parts.push_back(text);
    }
    return parts;
}

// The entry's name as it is kept: its components joined by "/".
std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& p : parts) out += (out.empty() ? "" : "/") + p;
    return out;
}

// An entry written at `name` replaces what was there, and what was below
// it unless it is a folder, which keeps an existing folder's contents.
void forget_regular_files(std::set<std::string>& files, const std::string& name, bool keeps_below) {
    files.erase(name);
    if (keeps_below) return;
    // Every name below `name` sorts from "name/" to "name0" ('0' follows '/').
    files.erase(files.lower_bound(name + "/"), files.lower_bound(name + "0"));
}

fs::path join(const fs::path& root, const std::vector<std::string>& parts) {
    fs::path out = root;
    for (const auto& p : parts) out /= p;
    return out;
}

// A symbolic link stays inside when its target is relative, climbs at most
// to the package's top with leading ".." only, and never climbs after that.
// Folders the link sits in are real folders (links are never followed while
// unpacking), so what it names lies inside the package.
bool link_stays_inside(const std::vector<std::string>& link_parts, std::string_view target) {
    if (target.empty() || target.front() == '/') return false;
    size_t climbs = 0;
    bool descending = false;
    for (const auto& part : fs::path(target)) {
        const std::string text = part.string();
        if (text.empty() || text == ".") continue;
        if (text == "..") {
            if (descending) return false;
            ++climbs;
        } else {
            descending = true;
        }
    }
    return climbs + 1 <= link_parts.size();
}

std::string random_suffix() {
    unsigned char bytes[6];
    randombytes_buf(bytes, sizeof bytes);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

// Beside the application folder, the names of what an install makes:
// ".<folder>.update-new-<suffix>" and the probe. Installs before the swap
// was one exchange also left ".<folder>.update-previous-<suffix>".
std::string leftover_prefix(const fs::path& app_folder) { return "." + app_folder.filename().string() + "."; }
constexpr std::string_view staging_infix = "update-new-";
constexpr std::string_view previous_infix = "update-previous-";
constexpr std::string_view probe_infix = "probe-";
constexpr std::string_view confirm_infix = "update-confirm-";

// ".<folder>.lock": held by an install while its folders beside the
// application folder are in use (os::FolderLock).
fs::path lock_file(const fs::path& app_folder) {
    return app_folder.parent_path() / (leftover_prefix(app_folder) + "lock");
}

bool is_permission_problem(const std::error_code& ec) {
    return ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted ||
           ec == std::errc::read_only_file_system;
}

fs::path probe_path(const fs::path& app) {
    return app.parent_path() / (leftover_prefix(app) + std::string(probe_infix) + random_suffix());
}

Error installed_by_others() {
    return fail("Tidewharf Host was installed by the system or another user; update it the same way");
}

Error cannot_exchange(const fs::path& app) {
    return fail("cannot update " + app.string() +
                ": this file system cannot replace the application safely (it cannot exchange two folders in one "
                "step); nothing was changed");
}

// This user may replace the application folder: it is theirs, and a probe
// folder can be created beside it (and is removed again).
Result<void> check_writable(const fs::path& app, const InstallHooks& hooks) {
    if (!TW_TRY_WITH("cannot update " + app.string(), os::owned_by_this_user(app))) return installed_by_others();
    const fs::path probe = probe_path(app);
    std::error_code ec;
    if (const int error = hooks.write_probe_fault ? hooks.write_probe_fault() : 0)
        ec.assign(error, std::generic_category());
    else
        fs::create_directory(probe, ec);
    if (ec) {
        if (is_permission_problem(ec)) return installed_by_others();
        return fail("cannot write beside " + app.string() + ": " + ec.message());
    }
    fs::remove(probe, ec);
    return {};
}

Result<bool> exchange_probes(const fs::path& a, const fs::path& b, const InstallHooks& hooks) {
    TW_TRY(os::create_new_folder(a));
    TW_TRY(os::create_new_folder(b));
    return os::can_exchange(a, b, hooks.swap_fault);
}

// The file system of the application folder can exchange two folders, as
// the swap will: two probe folders beside it are exchanged and removed.
Result<void> check_exchange(const fs::path& app, const InstallHooks& hooks) {
    const fs::path a = probe_path(app);
    const fs::path b = probe_path(app);
    const auto exchanged = exchange_probes(a, b, hooks);
    // Probes are named as leftovers, so one a crash leaves here goes at the
    // next start.
    std::error_code ignored;
    fs::remove(a, ignored);
    fs::remove(b, ignored);
    if (!TW_TRY_WITH("cannot try an exchange beside " + app.string(), exchanged)) return cannot_exchange(app);
    return {};
}

void remove_quietly(const fs::path& path) { (void)os::remove_tree(path); }

}  // namespace

Result<fs::path> application_folder(const fs::path& executable) {
    if (executable.empty() || !executable.is_absolute())
        return fail("the running executable's path is unknown, so there is no application folder to update");
    const fs::path macos = executable.parent_path();
    const fs::path contents = macos.parent_path();
    const fs::path bundle = contents.parent_path();
    if (macos.filename() == "MacOS" && contents.filename() == "Contents" && bundle.extension() == ".app")
        return bundle;
    const fs::path folder = executable.parent_path();
    std::error_code ec;
    if (!fs::is_directory(folder / "bundled", ec))
        return fail("not an application folder: " + folder.string() + " has no bundled/ beside the executable");
    return folder;
}

Result<void> unpack_package(std::string_view tar_gz, const fs::path& into, uint64_t max_unpacked_bytes) {
    // Links on the way to `into` itself (/var on macOS) would trip the
    // refusal to write through links below.
    std::error_code canonical_error;
    const fs::path root = fs::canonical(into, canonical_error);
    if (canonical_error) return fail("cannot unpack into " + into.string() + ": " + canonical_error.message());
    ReadArchive in(archive_read_new(), archive_read_free);
    DiskArchive out(archive_write_disk_new(), archive_write_free);
    if (!in || !out) return fail("cannot start unpacking the package");
    archive_read_support_filter_gzip(in.get());
    archive_read_support_format_tar(in.get());
    // NOTE: links are never followed while writing, and ".." is refused by
    // libarchive too; names are made absolute under `into` by us.
    archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                  ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME);
    if (archive_read_open_memory(in.get(), tar_gz.data(), tar_gz.size()) != ARCHIVE_OK)
        return fail("the package is not a tar.gz archive: " + archive_text(in.get()));

    uint64_t unpacked = 0;
    size_t entries = 0;
    // The regular files unpacked so far, by their names in the package: the
    // only targets a hard link may have. A hard link to a symbolic link
    // would move it to another depth, where it may point out of the folder.
    std::set<std::string> regular_files;
    while (true) {
        archive_entry* entry = nullptr;
        const int next = archive_read_next_header(in.get(), &entry);
        if (next == ARCHIVE_EOF) break;
        if (next != ARCHIVE_OK) return fail("the package is not a readable tar.gz archive: " + archive_text(in.get()));
        if (++entries > 100'000) return fail("the package has more than 100000 entries");

        const char* raw_name = archive_entry_pathname(entry);
        const std::string name = raw_name ? raw_name : "";
        const auto parts = safe_components(name);
        if (!parts) return fail("the package names a path outside its folder: " + name);
        if (parts->empty()) continue;  // the top folder itself ("./")
        const std::string key = joined(*parts);

        const char* hardlink = archive_entry_hardlink(entry);
        const mode_t type = archive_entry_filetype(entry);
        if (hardlink) {
            const auto target = safe_components(hardlink);
            if (!target || target->empty()) return fail("the package has a link that leaves its folder: " + name);
            if (!regular_files.contains(joined(*target)))
                return fail("the package has a hard link to something that is not a file unpacked before it: " + name);
            archive_entry_set_hardlink(entry, join(root, *target).c_str());
        } else if (type == AE_IFLNK) {
            const char* target = archive_entry_symlink(entry);
            if (!target || !link_stays_inside(*parts, target))
                return fail("the package has a link that leaves its folder: " + name);
        } else if (type != AE_IFREG && type != AE_IFDIR) {
            return fail("the package holds a device, FIFO or socket, which is not accepted: " + name);
        }
        // A sparse entry's holes would be written out in full by the next
        // copy of the tree.
        if (archive_entry_sparse_count(entry) > 0)
            return fail("the package holds a sparse file, which is not accepted: " + name);
        // NOTE: charged in full before anything of the entry is written.
        const la_int64_t declared = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : 0;
        const uint64_t size = static_cast<uint64_t>(std::max<la_int64_t>(declared, 0));
        if (size > max_unpacked_bytes - unpacked)
            return fail("the package unpacks to more than " + std::to_string(max_unpacked_bytes) + " bytes");
        unpacked += size;
        archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);
        archive_entry_set_pathname(entry, join(root, *parts).c_str());

        forget_regular_files(regular_files, key, type == AE_IFDIR && !hardlink);
        if (archive_write_header(out.get(), entry) != ARCHIVE_OK)
            return fail("cannot unpack " + name + ": " + archive_text(out.get()));
        const void* block = nullptr;
        size_t block_size = 0;
        la_int64_t offset = 0;
        while (true) {
            const int read = archive_read_data_block(in.get(), &block, &block_size, &offset);
            if (read == ARCHIVE_EOF) break;
            if (read != ARCHIVE_OK) return fail("cannot read " + name + " from the package: " + archive_text(in.get()));
            if (offset < 0 || static_cast<uint64_t>(offset) + block_size > size)
                return fail("the package's data of " + name + " runs past its size");
            if (archive_write_data_block(out.get(), block, block_size, offset) != ARCHIVE_OK)
                return fail("cannot unpack " + name + ": " + archive_text(out.get()));
        }
        if (archive_write_finish_entry(out.get()) != ARCHIVE_OK)
            return fail("cannot unpack " + name + ": " + archive_text(out.get()));
        if (hardlink || type == AE_IFREG) regular_files.insert(key);
    }
    if (archive_write_close(out.get()) != ARCHIVE_OK) return fail("cannot finish unpacking: " + archive_text(out.get()));
    return {};
}

Result<void> check_install(const fs::path& executable, const std::vector<std::string>& package_names,
                           const InstallHooks& hooks) {
    const fs::path app = TW_TRY(application_folder(executable));
    TW_TRY(check_writable(app, hooks));
    TW_TRY(holds_only(app, replaceable_names(app, executable, package_names)));
    // The probes are named as leftovers: no other copy's cleanup may take
    // them in the middle of the probe.
    const os::FolderLock lock = TW_TRY(os::FolderLock::acquire(lock_file(app)));
    return check_exchange(app, hooks);
}

namespace {

// Unpacks the package into the staging folder and makes it the tree that
// replaces the application folder, or says why it cannot. The staging
// folder's id tells afterwards where the swap left it.
Result<os::FolderId> stage(std::string_view tar_gz, const fs::path& app, const fs::path& executable,
                           const fs::path& staging) {
    TW_TRY(unpack_package(tar_gz, staging));
    const fs::path exe_inside = executable.lexically_relative(app);
    std::error_code ec;
    if (!fs::is_regular_file(staging / exe_inside, ec))
        return fail("the package has no " + exe_inside.string() + ", so it cannot replace this application");
    // Judged again by what the package really holds: the feed's list of it
    // is not signed, and the folder may have changed since.
    TW_TRY(holds_only(app, replaceable_names(app, executable, TW_TRY(entry_names(staging)))));
    if (keeps_installed_files(app)) TW_TRY(write_installed_files(staging));
    return os::folder_id(staging);
}

}  // namespace

Result<Installed> install_package(std::string_view tar_gz, const fs::path& executable, const InstallHooks& hooks) {
    const fs::path app = TW_TRY(application_folder(executable));
    TW_TRY(check_writable(app, hooks));
    os::FolderLock lock = TW_TRY(os::FolderLock::acquire(lock_file(app)));

    const std::string suffix = hooks.name_suffix ? hooks.name_suffix() : random_suffix();
    const fs::path staging = app.parent_path() / (leftover_prefix(app) + std::string(staging_infix) + suffix);

    // NOTE: created here and now, never taken over: a folder or a link of
    // that name could hand the unpacking and the swap to someone else's tree.
    TW_TRY_WITH("cannot create the staging folder", os::create_new_folder(staging));
    const auto staged_id = stage(tar_gz, app, executable, staging);
    if (!staged_id) {
        remove_quietly(staging);
        return fail(staged_id.error());
    }

    os::SwapOptions options;
    options.keep_previous = true;
    options.fault = hooks.swap_fault;
    const auto swapped = os::swap_folder(app, staging, options);
    if (!swapped) {
        // NOTE: when the exchange could neither be flushed nor undone, the
        // application folder is the staged one and the staging name holds
        // the previous version, which must stay.
        if (const auto now = os::folder_id(app); now && *now == *staged_id)
            return fail("the new version is in place, but not safely: " + swapped.error() +
                        "; the previous version is kept at " + staging.string() + " until the next start");
        remove_quietly(staging);
        return swapped.error_with("cannot put the new version in place");
    }
    if (*swapped == os::SwapOutcome::cannot_exchange) {
        remove_quietly(staging);
        return cannot_exchange(app);
    }
    return Installed{app, staging, std::move(lock)};
}

fs::path confirmation_file(const Installed& installed) {
    const std::string previous = installed.previous.filename().string();
    const std::string suffix = previous.substr(previous.rfind('-') + 1);
    return installed.app.parent_path() / (leftover_prefix(installed.app) + std::string(confirm_infix) + suffix);
}

Result<void> put_back_previous(const Installed& installed) {
    // The previous tree was the live application and is on disk already.
    os::SwapOptions options;
    options.flush_new = os::FlushNew::by_caller;
    const auto swapped = TW_TRY(os::swap_folder(installed.app, installed.previous, options));
    if (swapped == os::SwapOutcome::cannot_exchange)
        return fail("this file system can no longer exchange " + installed.app.string() + " with " +
                    installed.previous.string());
    return {};
}

void remove_previous(const Installed& installed) { remove_quietly(installed.previous); }

void remove_install_leftovers(const fs::path& executable) {
    const auto app = application_folder(executable);
    if (!app) return;
    const std::string prefix = leftover_prefix(*app);
    std::vector<fs::path> leftovers;
    std::error_code ec;
    for (fs::directory_iterator it(app->parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!name.starts_with(prefix)) continue;
        const std::string_view rest = std::string_view(name).substr(prefix.size());
        for (const std::string_view infix : {staging_infix, previous_infix, probe_infix, confirm_infix})
            if (rest.starts_with(infix) && rest.size() > infix.size()) leftovers.push_back(it->path());
    }
    if (leftovers.empty()) return;
    // NOTE: while another process holds the lock, any of these may be its
    // install's work in progress.
    const auto lock = os::FolderLock::try_acquire(lock_file(*app));
    if (!lock || !*lock) return;
    for (const auto& leftover : leftovers) remove_quietly(leftover);
}

}  // namespace tw::updates
