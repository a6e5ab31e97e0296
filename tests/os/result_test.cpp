#include "os/result.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tw {
namespace {

// Adds the parts in order, noting each one reached, so a test sees where
// the first error stopped the sum.
Result<int> sum(std::vector<Result<int>> parts, std::vector<int>& reached) {
    int total = 0;
    for (Result<int>& part : parts) {
        total += TW_TRY(std::move(part));
        reached.push_back(total);
    }
    return total;
}

struct SumCase {
    const char* name;
    std::vector<Result<int>> parts;
    std::vector<int> reached;
    bool ok;
    std::string expected;  // the total, or the error passed up
};

void PrintTo(const SumCase& c, std::ostream* os) { *os << c.name; }

class TryInSum : public ::testing::TestWithParam<SumCase> {};

TEST_P(TryInSum, GivesTheValueOrStopsAtTheFirstError) {
    const SumCase& c = GetParam();
    std::vector<int> reached;
    const Result<int> result = sum(c.parts, reached);
    ASSERT_EQ(result.ok(), c.ok);
    EXPECT_EQ(result.ok() ? std::to_string(*result) : result.error(), c.expected);
    EXPECT_EQ(reached, c.reached);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TryInSum,
    ::testing::Values(SumCase{"all values", {1, 2, 4}, {1, 3, 7}, true, "7"},
                      SumCase{"first fails", {fail("no first"), 2}, {}, false, "no first"},
                      SumCase{"middle fails", {1, fail("no middle"), fail("no last")}, {1}, false, "no middle"},
                      SumCase{"last fails", {1, 2, fail("no last")}, {1, 3}, false, "no last"}));

Result<void> two_steps(Result<void> first, Result<void> second, std::vector<std::string>& done) {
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
    EXPECT_NE(made, nullptr);
}

// Counts its copies, to show the value is moved all the way out.
struct Tally {
    int copies = 0;
    Tally() = default;
    Tally(const Tally& other) : copies(other.copies + 1) {}
    Tally(Tally&&) = default;
    Tally& operator=(const Tally&) = delete;
    Tally& operator=(Tally&&) = default;
};

Result<Tally> fresh_tally() { return Tally{}; }

Result<int> copies_made() {
    const Tally tally = TW_TRY(fresh_tally());
    return tally.copies;
}

Result<int> copies_made_from(const Result<Tally>& held) {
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

}  // namespace
}  // namespace tw
