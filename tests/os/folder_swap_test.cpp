/*
 * Checks swap_folder and its helpers, which put a new version of a folder in the place of the old
 * one by exchanging the two names. Each swap test starts from a Pair, whose two trees can be told
 * apart by their contents, and looks afterwards at which tree each path holds. A fault callback is
 * asked at each SwapStep and returns 0 to let the step go on or an errno value to make it fail.
 * The closing tests cover folder identity and the creation of new folders.
 */
#include "os/folder_swap.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "../support/permissions.h"
#include "../support/temp_dir.h"

namespace tw::os {
namespace {

using test::read_text;
using test::TempDir;
using test::write_text;

// Sorted because a directory is listed in no particular order. Names starting with a dot are
// included, so a leftover .App.new would be seen.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// An application folder at version 1 and its replacement at version 2.
struct Pair {
    Pair() {
        write_text(folder / "version.txt", "1");
        write_text(folder / "only-in-1.txt", "1");
        write_text(replacement / "version.txt", "2");
        write_text(replacement / "sub" / "only-in-2.txt", "2");
    }
    // "1" or "2": which tree `path` holds; "mixed" when it is neither whole.
    static std::string tree(const fs::path& path) {
        // A fourth answer, for a path that is not a folder at all.
        if (!fs::is_directory(path)) return "none";
        // Takes three signs together: the tree's own marker file, the absence of the other's, and
        // the version text. Version \"2\" next to only-in-1.txt, for instance, gives \"mixed\", so
        // a merge of the two trees cannot pass for either.
        if (fs::exists(path / "only-in-1.txt") && !fs::exists(path / "sub") && read_text(path / "version.txt") == "1")
            return "1";
        if (fs::exists(path / "sub" / "only-in-2.txt") && !fs::exists(path / "only-in-1.txt") &&
            read_text(path / "version.txt") == "2")
            return "2";
        return "mixed";
    }

    // Declared first because the two paths below are built from it, and members are initialised in
    // the order of declaration. The constructor body then finds all three ready.
    TempDir dir;
    fs::path folder = dir / "App";
    // Beside the folder, since swap_folder refuses two folders that have different parents.
    fs::path replacement = dir / ".App.new";
};

std::string text_of(int error) { return std::strerror(error); }

TEST(SwapFolder, ExchangesTheTreesAndRemovesThePreviousOne) {
    Pair p;
    const auto swapped = swap_folder(p.folder, p.replacement);
    ASSERT_TRUE(swapped) << swapped.error();
    EXPECT_EQ(*swapped, SwapOutcome::swapped);
    EXPECT_EQ(Pair::tree(p.folder), "2");
    // The previous tree sat under the replacement's name after the exchange, so a single remaining
    // entry shows that it was removed.
    EXPECT_EQ(names_in(p.dir.path()), std::vector<std::string>{"App"});
}

TEST(SwapFolder, RemovesAPreviousTreeWithFoldersTheOwnerMayNotChangeAndKeepsTheNewOnesModes) {
    Pair p;
    test::add_folders_the_owner_may_not_change(p.folder);
    write_text(p.replacement / "read-only" / "file", "x");
    // Set after the file inside is written, as the mode forbids adding entries. It must survive
    // the swap: making folders writable in order to remove them may touch the old tree but not the
    // new one.
    fs::permissions(p.replacement / "read-only", fs::perms(0555));
    const test::AsOrdinaryUser ordinary;
    const auto swapped = swap_folder(p.folder, p.replacement);
    ASSERT_TRUE(swapped) << swapped.error();
    EXPECT_EQ(names_in(p.dir.path()), std::vector<std::string>{"App"});
    EXPECT_EQ(read_text(p.folder / "version.txt"), "2");
    EXPECT_EQ(fs::status(p.folder / "read-only").permissions(), fs::perms(0555));
}

TEST(SwapFolder, EveryStopLeavesTheFolderWholeAndSaysWhatHappened) {
    // Each case lists the steps that fail, the expected message and the tree each path holds
    // afterwards. In the messages {f}, {r} and {d} stand for the folder, the replacement and their
    // parent, whose paths are known only once a Pair exists. When the parent's flush fails the
    // exchange is undone, giving \"1\" and \"2\" again; if undoing fails as well, the trees stay
    // exchanged and the message says so. A previous tree that cannot be removed still counts as a
    // success and stays under the replacement's name.
    const struct {
        const char* name;
        std::vector<std::pair<SwapStep, int>> faults;
        std::string error;  // empty: the swap reports success
        std::string folder, replacement;
    } cases[] = {
        {"flush of the new tree", {{SwapStep::flush_new, EIO}}, "cannot flush {r}: " + text_of(EIO), "1", "2"},
        {"exchange", {{SwapStep::exchange, EIO}}, "cannot exchange {f} with {r}: " + text_of(EIO), "1", "2"},
        {"exchange refused for a lack of room", {{SwapStep::exchange, ENOSPC}},
         "cannot exchange {f} with {r}: " + text_of(ENOSPC), "1", "2"},
        {"flush of the parent, put back", {{SwapStep::flush_parent, EIO}}, "cannot flush {d}: " + text_of(EIO), "1",
         "2"},
        {"flush of the parent, not even put back", {{SwapStep::flush_parent, EIO}, {SwapStep::exchange_back, EIO}},
         "cannot flush {d}: " + text_of(EIO) + ", nor put the previous {f} back: " + text_of(EIO) +
             "; it holds the new one",
         "2", "1"},
        {"flush after putting back", {{SwapStep::flush_parent, EIO}, {SwapStep::flush_parent_back, EIO}},
         "cannot flush {d}: " + text_of(EIO), "1", "2"},
        {"removal of the previous tree", {{SwapStep::remove_old, EIO}}, "", "2", "1"},
    };
    for (const auto& c : cases) {
        Pair p;
        SwapOptions options;
        // Looks the step up in the case's list. A step that is not listed gets 0 and is really
        // carried out, which is why the trees on disk can be checked afterwards.
        options.fault = [&](SwapStep step) {
            for (const auto& [at, error] : c.faults)
                if (at == step) return error;
            return 0;
        };
        const auto swapped = swap_folder(p.folder, p.replacement, options);
        if (c.error.empty()) {
            ASSERT_TRUE(swapped) << c.name << ": " << swapped.error();
            EXPECT_EQ(*swapped, SwapOutcome::swapped) << c.name;
        } else {
            std::string expected = c.error;
            // Fills in the placeholders, repeating for each key until none is left in the message.
            for (const auto& [key, value] : {std::pair<std::string, std::string>{"{f}", p.folder.string()},
                                             {"{r}", p.replacement.string()},
                                             {"{d}", p.dir.path().string()}})
                for (size_t at; (at = expected.find(key)) != std::string::npos;) expected.replace(at, key.size(), value);
            ASSERT_FALSE(swapped) << c.name;
            EXPECT_EQ(swapped.error(), expected) << c.name;
        }
        EXPECT_EQ(Pair::tree(p.folder), c.folder) << c.name;
        EXPECT_EQ(Pair::tree(p.replacement), c.replacement) << c.name;
    }
}

TEST(SwapFolder, AFileSystemThatCannotExchangeIsReportedAndNothingChanges) {
    // These three errors mean that the exchange is not supported, so they come back as an outcome
    // and not as a failure, and a caller can turn to another method. EIO and ENOSPC in the table
    // above are errors.
    for (const int error : {EINVAL, ENOSYS, ENOTSUP}) {
        Pair p;
        SwapOptions options;
        options.fault = [&](SwapStep step) { return step == SwapStep::exchange ? error : 0; };
        const auto swapped = swap_folder(p.folder, p.replacement, options);
        ASSERT_TRUE(swapped) << swapped.error();
        EXPECT_EQ(*swapped, SwapOutcome::cannot_exchange) << text_of(error);
        EXPECT_EQ(Pair::tree(p.folder), "1");
        EXPECT_EQ(Pair::tree(p.replacement), "2");
    }
}

TEST(SwapFolder, TheCallersFlushIsNotRepeated) {
    Pair p;
    std::vector<SwapStep> steps;
    SwapOptions options;
    // Leaves out the flush_new step, which the default options do carry out: the first case of the
    // table above fails in it.
    options.flush_new = FlushNew::by_caller;
    options.fault = [&](SwapStep step) {
        steps.push_back(step);
        return 0;
    };
    ASSERT_TRUE(swap_folder(p.folder, p.replacement, options));
    // The order matters as well: the parent is flushed before the old tree is removed. Otherwise a
    // crash could bring back the old name after its tree had already been deleted.
    EXPECT_EQ(steps, (std::vector<SwapStep>{SwapStep::exchange, SwapStep::flush_parent, SwapStep::remove_old}));
}

TEST(SwapFolder, RefusesFoldersInDifferentParents) {
    Pair p;
    fs::create_directory(p.dir / "elsewhere");
    // The replacement stays whole and only its parent differs, so the refusal cannot come from
    // anything missing.
    fs::rename(p.replacement, p.dir / "elsewhere" / "new");
    const auto swapped = swap_folder(p.folder, p.dir / "elsewhere" / "new");
    ASSERT_FALSE(swapped);
    EXPECT_EQ(swapped.error(), "cannot swap " + p.folder.string() + " with " + (p.dir / "elsewhere" / "new").string() +
                                   ": not in the same folder");
    EXPECT_EQ(Pair::tree(p.folder), "1");
}

TEST(CanExchange, ExchangesTwoFoldersOrSaysTheFileSystemCannot) {
    const struct {
        int fault;
        // A Result around a bool has three states: exchanged, not supported, or an error with its
        // text.
        Result<bool> answer;
    } cases[] = {
        {0, true}, {EINVAL, false}, {ENOSYS, false}, {ENOTSUP, false},
        {EIO, fail("cannot exchange {f} with {r}: " + text_of(EIO))},
    };
    for (const auto& c : cases) {
        Pair p;
        // Not a mere query: on success the two folders really have changed places, as the trees
        // checked below show.
        const auto exchanged = can_exchange(p.folder, p.replacement, [&](SwapStep step) {
            return step == SwapStep::exchange ? c.fault : 0;
        });
        ASSERT_EQ(exchanged.ok(), c.answer.ok()) << text_of(c.fault);
        // Tests whether there is an error, not the bool inside; `*exchanged` further down reads
        // the answer itself.
        if (!exchanged) {
            std::string expected = c.answer.error();
            // 3 is the length of the placeholder \"{f}\", and of \"{r}\" in the next line.
            expected.replace(expected.find("{f}"), 3, p.folder.string());
            expected.replace(expected.find("{r}"), 3, p.replacement.string());
            EXPECT_EQ(exchanged.error(), expected);
        } else {
            EXPECT_EQ(*exchanged, *c.answer) << text_of(c.fault);
        }
        // True for fault 0 alone. With EINVAL the result is fine but holds false, and with EIO
        // there is no value to read, so the check for an error has to come first.
        const bool done = exchanged && *exchanged;
        EXPECT_EQ(Pair::tree(p.folder), done ? "2" : "1") << text_of(c.fault);
        EXPECT_EQ(Pair::tree(p.replacement), done ? "1" : "2") << text_of(c.fault);
    }
}

TEST(FolderId, FollowsAFolderAcrossRenamesAndTellsFoldersApart) {
    Pair p;
    const auto folder = folder_id(p.folder);
    const auto replacement = folder_id(p.replacement);
    ASSERT_TRUE(folder && replacement);
    EXPECT_FALSE(*folder == *replacement);
    ASSERT_TRUE(swap_folder(p.folder, p.replacement));
    const auto after = folder_id(p.folder);
    ASSERT_TRUE(after);
    // The identity goes with the folder and not with its path: App now answers with the value that
    // .App.new had before the swap.
    EXPECT_EQ(*after, *replacement);
    // The swap removed the previous tree, so nothing is left under this name to identify.
    const auto gone = folder_id(p.replacement);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(), "cannot inspect " + p.replacement.string() + ": " + text_of(ENOENT));
}

TEST(CreateNewFolder, CreatesOnlyWhatIsNotThereYet) {
    TempDir dir;
    ASSERT_TRUE(create_new_folder(dir / "new"));
    EXPECT_TRUE(fs::is_directory(dir / "new"));

    // A second call fails instead of accepting the existing folder, so success tells a caller that
    // the folder is newly made.
    const auto again = create_new_folder(dir / "new");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "cannot create " + (dir / "new").string() + ": " + text_of(EEXIST));

    // A link of that name is refused, not followed.
    fs::create_directory(dir / "elsewhere");
    fs::create_directory_symlink(dir / "elsewhere", dir / "link");
    const auto linked = create_new_folder(dir / "link");
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error(), "cannot create " + (dir / "link").string() + ": " + text_of(EEXIST));
    EXPECT_TRUE(fs::is_symlink(dir / "link"));
    // Neither the link nor the folder behind it has been used.
    EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
}

TEST(CreateNewFolder, GivesMode0755WhateverTheUmask) {
    // A mkdir asking for 0755 would give 0700 under umask 0077, and one asking for 0777 would stay
    // at 0777 under umask 0. The same result for all three therefore needs the mode to be set
    // explicitly.
    for (const mode_t umask : {0000, 0022, 0077}) {
        TempDir dir;
        // The loop variable hides the function of the same name, hence the leading `::`. The old
        // value is put back before the first ASSERT, which could otherwise leave the process with
        // the changed umask.
        const mode_t before = ::umask(umask);
        const auto created = create_new_folder(dir / "new");
        ::umask(before);
        ASSERT_TRUE(created) << created.error();
        EXPECT_EQ(fs::status(dir / "new").permissions(), fs::perms(0755)) << std::oct << umask;
    }
}

}  // namespace
}  // namespace tw::os
