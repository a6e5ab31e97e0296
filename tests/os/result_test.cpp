/*
 * Checks how errors and values travel through TW_TRY, TW_TRY_WITH and `error_with`. On an error
 * the macros return from the function around them, so each is used inside a small helper that
 * itself returns a Result. Helpers also leave traces through reference parameters, such as totals
 * reached, steps done or prefixes built, and the tests compare these with the returned Result to
 * see where control left. Where several inputs share one path, a table of cases feeds a
 * parameterized test.
 */
#include "os/result.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tw {
namespace {

// Adds the parts in order, noting each one reached, so a test sees where
// the first error stopped the sum.
Result<int> sum(std::vector<Result<int>> parts, std::vector<int>& reached) {
    int total = 0;
    for (Result<int>& part : parts) {
        // With parts 1, error, error the total 1 is noted, then the second part returns from here
        // before `push_back`, so the third is never looked at.
        total += TW_TRY(std::move(part));
        reached.push_back(total);
    }
    return total;
}

struct SumCase {
    const char* name;
    std::vector<Result<int>> parts;
    // Running totals, not the parts themselves: 1, 2, 4 leaves 1, 3, 7.
    std::vector<int> reached;
    bool ok;
    std::string expected;  // the total, or the error passed up
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of SumCase;
// failures then show the case's name.
void PrintTo(const SumCase& c, std::ostream* os) { *os << c.name; }

class TryInSum : public ::testing::TestWithParam<SumCase> {};

TEST_P(TryInSum, GivesTheValueOrStopsAtTheFirstError) {
    const SumCase& c = GetParam();
    std::vector<int> reached;
    // `sum` takes its parts by value, so it moves out of a copy and the shared const case stays
    // intact.
    const Result<int> result = sum(c.parts, reached);
    ASSERT_EQ(result.ok(), c.ok);
    EXPECT_EQ(result.ok() ? std::to_string(*result) : result.error(), c.expected);
    EXPECT_EQ(reached, c.reached);
}

// The middle case holds two errors, which shows that the earlier one is passed up and not the
// last.
INSTANTIATE_TEST_SUITE_P(
    Cases, TryInSum,
    ::testing::Values(SumCase{"all values", {1, 2, 4}, {1, 3, 7}, true, "7"},
                      SumCase{"first fails", {fail("no first"), 2}, {}, false, "no first"},
                      SumCase{"middle fails", {1, fail("no middle"), fail("no last")}, {1}, false, "no middle"},
                      SumCase{"last fails", {1, 2, fail("no last")}, {1, 3}, false, "no last"}));

Result<void> two_steps(Result<void> first, Result<void> second, std::vector<std::string>& done) {
    // A void Result has no value to use, so the macro stands as a statement; an error leaves
    // before the step is noted.
    TW_TRY(std::move(first));
    done.push_back("first");
    TW_TRY(std::move(second));
    done.push_back("second");
    return {};
}

TEST(Try, PassesVoidResultsOnAndStopsAtTheirError) {
    std::vector<std::string> done;
    EXPECT_TRUE(two_steps({}, {}, done).ok());
    EXPECT_EQ(done, (std::vector<std::string>{"first", "second"}));

    done.clear();
    const Result<void> failed = two_steps({}, fail("second refused"), done);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "second refused");
    EXPECT_EQ(done, (std::vector<std::string>{"first"}));

    done.clear();
    EXPECT_EQ(two_steps(fail("first refused"), {}, done).error(), "first refused");
    EXPECT_TRUE(done.empty());
}

// The error of a Result<int> leaves through a Result<std::string>, and of a
// Result<std::string> through a Result<void>.
Result<std::string> spelled(Result<int> number) { return std::to_string(TW_TRY(std::move(number))); }

Result<void> check_spelled(Result<int> number, std::string& out) {
    // The error crosses two types here, int to string to void, and leaves before the assignment,
    // so `out` keeps its old text.
    out = TW_TRY(spelled(std::move(number)));
    return {};
}

TEST(Try, PassesTheErrorToAResultOfAnotherType) {
    EXPECT_EQ(*spelled(42), "42");
    EXPECT_EQ(spelled(fail("no number")).error(), "no number");

    std::string out = "untouched";
    EXPECT_EQ(check_spelled(fail("no number"), out).error(), "no number");
    EXPECT_EQ(out, "untouched");
    ASSERT_TRUE(check_spelled(7, out).ok());
    EXPECT_EQ(out, "7");
}

Result<std::unique_ptr<int>> boxed(int value, int*& made) {
    auto box = std::make_unique<int>(value);
    // Noted before the box moves into the Result, so the caller can tell that the same allocation
    // comes out again.
    made = box.get();
    return box;
}

Result<int> unboxed(int value, int*& made) {
    const std::unique_ptr<int> box = TW_TRY(boxed(value, made));
    EXPECT_EQ(box.get(), made);
    return *box;
}

TEST(Try, MovesAMoveOnlyValueOut) {
    int* made = nullptr;
    EXPECT_EQ(*unboxed(5, made), 5);
    // The int was freed when `unboxed` returned, so the pointer may be compared but not
    // dereferenced.
    EXPECT_NE(made, nullptr);
}

// Counts its copies, to show the value is moved all the way out.
struct Tally {
    int copies = 0;
    Tally() = default;
    // A copy counts one more than its source, while a move carries the count over unchanged.
    Tally(const Tally& other) : copies(other.copies + 1) {}
    Tally(Tally&&) = default;
    // Deleted so that a copy by assignment fails to compile instead of going uncounted.
    Tally& operator=(const Tally&) = delete;
    Tally& operator=(Tally&&) = default;
};

Result<Tally> fresh_tally() { return Tally{}; }

Result<int> copies_made() {
    const Tally tally = TW_TRY(fresh_tally());
    return tally.copies;
}

Result<int> copies_made_from(const Result<Tally>& held) {
    // `held` is a const lvalue and can't be moved from, so its value is copied: 0 in `held`, 1 in
    // `tally`.
    const Tally tally = TW_TRY(held);
    return tally.copies;
}

TEST(Try, MovesAnRvalueAndCopiesAnLvalueOnce) {
    EXPECT_EQ(*copies_made(), 0);
    const Result<Tally> held = Tally{};
    EXPECT_EQ(*copies_made_from(held), 1);
    EXPECT_TRUE(held.ok());
    EXPECT_EQ(held->copies, 0);
}

// Each level of a task says what it was doing, the outermost first.
Result<int> parsed_port(Result<int> port) { return TW_TRY_WITH("the port is unusable", std::move(port)); }

Result<void> read_settings(Result<int> port, std::string_view file, int& out) {
    // The inner call has already put its own prefix before the error, so this one lands in front
    // of it.
    out = TW_TRY_WITH("cannot read " + std::string(file), parsed_port(std::move(port)));
    return {};
}

struct PrefixCase {
    const char* name;
    Result<int> port;
    bool ok;
    std::string expected;  // the port read, or the error passed up
};

void PrintTo(const PrefixCase& c, std::ostream* os) { *os << c.name; }

class TryWith : public ::testing::TestWithParam<PrefixCase> {};

TEST_P(TryWith, GivesTheValueOrPassesTheErrorUpAfterEachPrefix) {
    const PrefixCase& c = GetParam();
    // No case yields -1, so finding it afterwards proves that nothing was assigned.
    int port = -1;
    const Result<void> read = read_settings(c.port, "设置.json", port);
    ASSERT_EQ(read.ok(), c.ok);
    EXPECT_EQ(read.ok() ? std::to_string(port) : read.error(), c.expected);
    if (!c.ok) {
        EXPECT_EQ(port, -1) << "nothing is assigned from a failure";
    }
}

// An empty message is still an error: both prefixes are added and the text ends in a colon and a
// space.
INSTANTIATE_TEST_SUITE_P(
    Cases, TryWith,
    ::testing::Values(PrefixCase{"value", 8080, true, "8080"},
                      PrefixCase{"error", fail("not a number: x"), false,
                                 "cannot read 设置.json: the port is unusable: not a number: x"},
                      PrefixCase{"empty error", fail(""), false, "cannot read 设置.json: the port is unusable: "}));

Result<void> prefixed_step(Result<void> step, int& prefixes_built) {
    // The lambda is called in place, so the count rises only when the macro evaluates its prefix
    // argument.
    TW_TRY_WITH(
        [&] {
            ++prefixes_built;
            return std::string("step");
        }(),
        std::move(step));
    return {};
}

TEST(TryWith, BuildsThePrefixOnlyOnFailure) {
    int prefixes_built = 0;
    EXPECT_TRUE(prefixed_step({}, prefixes_built).ok());
    EXPECT_EQ(prefixes_built, 0);
    EXPECT_EQ(prefixed_step(fail("refused"), prefixes_built).error(), "step: refused");
    // The count runs on from the success above, so 1 means the failure built its prefix exactly
    // once.
    EXPECT_EQ(prefixes_built, 1);
}

Result<int> unboxed_with(Result<std::unique_ptr<int>> box) {
    const std::unique_ptr<int> value = TW_TRY_WITH("no box", std::move(box));
    return *value;
}

TEST(TryWith, MovesAMoveOnlyValueOut) {
    EXPECT_EQ(*unboxed_with(std::make_unique<int>(3)), 3);
    EXPECT_EQ(unboxed_with(fail("empty")).error(), "no box: empty");
}

TEST(ErrorWith, TellsTheErrorAfterThePrefixAndLeavesTheResultAsItWas) {
    const Result<int> number = fail("out of range");
    EXPECT_EQ(number.error_with("cannot count").message, "cannot count: out of range");
    EXPECT_EQ(number.error(), "out of range");

    const Result<void> step = fail("refused");
    // What `error_with` returns converts to a Result of another value type, here from void to
    // string.
    const Result<std::string> passed_on = step.error_with("command `save` failed");
    EXPECT_EQ(passed_on.error(), "command `save` failed: refused");
    EXPECT_EQ(step.error(), "refused");
}

}  // namespace
}  // namespace tw
