// Grouping pictures into stacks: fixed groups, repeated exposure biases, time windows and
// bracket patterns.

#include "records/ImageDef.h"
#include "records/PictureStacks.h"
#include "records/StackDef.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <memory>
#include <vector>

namespace {

// Pictures named IMG_<index + 1> with the given biases, shot at the given times.
struct Pictures
{
    // Times may be left out or be fewer than the biases; a picture without one gets its index, so
    // neighbours are one unit apart.
    explicit Pictures(const std::vector<double>& biases, const std::vector<qint64>& times = {})
    {
        for (std::size_t i = 0; i < biases.size(); ++i) {
            auto picture = std::make_unique<ImageDef>();
            picture->filePath = QStringLiteral("/set/IMG_%1").arg(i + 1);
            picture->info.exposureBias = float(biases[i]);
            picture->info.dateTime = i < times.size() ? times[i] : qint64(i);
            // The raw pointer must be taken before the move on the next line empties the local
            // unique_ptr. Both containers thus keep the same order.
            list.append(picture.get());
            owned.push_back(std::move(picture));
        }
    }
    // The destructor body runs before the members are destroyed, so the stacks go first, while
    // their pictures still exist.
    ~Pictures() { qDeleteAll(stacks); }

    // Stacks as lists of picture numbers (1-based, in stack order).
    std::vector<std::vector<int>> numbers() const
    {
        std::vector<std::vector<int>> out;
        for (const StackDef* stack : stacks) {
            std::vector<int> members;
            // Pictures are identified by address, not by name, so renaming them does not disturb
            // the numbers. An address not in the list would give -1 + 1 = 0.
            for (const auto& picture : stack->pictures)
                members.push_back(int(list.indexOf(picture.data())) + 1);
            out.push_back(members);
        }
        return out;
    }

    std::vector<std::unique_ptr<ImageDef>> owned;
    QList<ImageDef*> list;
    QList<StackDef*> stacks;
};

using Groups = std::vector<std::vector<int>>;

TEST(PictureStacks, CreateStacksByModeAndBias)
{
    struct Case
    {
        const char* what;
        std::vector<double> biases;
        int mode;
        int n;
        Groups expected;
    };
    // Mode 2 cuts groups of n and leaves the rest in a shorter last one; an n below 1 counts as 1.
    // Mode 1 starts a new stack when a bias is already in the current one: in 0, -2, 2, 2 the
    // second 2 opens the second stack. Biases are compared without tolerance, so -0.67 and -0.66
    // stay together as different values.
    const std::vector<Case> cases = {
        {"one per picture", {0, 0, 1, 2, 3}, 0, 3, {{1}, {2}, {3}, {4}, {5}}},
        {"nine by three", {0, 0, 0, 0, 0, 0, 0, 0, 0}, 2, 3, {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}},
        {"ten by three", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 2, 3, {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10}}},
        {"none by three", {}, 2, 3, {}},
        {"group size zero is one", {0, 1, 2}, 2, 0, {{1}, {2}, {3}}},
        {"negative group size is one", {0, 1}, 2, -4, {{1}, {2}}},
        {"repeated bracket", {0, -2, 2, 0, -2, 2}, 1, 0, {{1, 2, 3}, {4, 5, 6}}},
        {"repeat inside", {0, -2, 2, 2}, 1, 0, {{1, 2, 3}, {4}}},
        {"all equal", {0, 0, 0}, 3, 0, {{1}, {2}, {3}}},
        {"all distinct", {0, 1, 2, 3}, 1, 0, {{1, 2, 3, 4}}},
        {"exact values", {-0.67, -0.66}, 1, 0, {{1, 2}}},
        {"no picture", {}, 1, 0, {}},
    };
    for (const Case& c : cases) {
        Pictures p(c.biases);
        createStacks(p.stacks, p.list, 0, c.mode, c.n);
        EXPECT_EQ(p.numbers(), c.expected) << c.what;
    }
}

TEST(PictureStacks, CreateStacksByTimeWindow)
{
    struct Case
    {
        const char* what;
        std::vector<qint64> times;
        Groups expected;
    };
    const std::vector<double> biases = {0, -1, 1, 0, -1, 1};
    // A stack ends when the window of 5 is exceeded or a bias repeats. In the last case the third
    // picture comes 11 after the first and opens a new stack with biases 1, 0, -1. The sixth, only
    // 3 later, is left alone because its bias 1 is already there.
    const std::vector<Case> cases = {
        {"one second apart", {0, 1, 2, 3, 4, 5}, {{2, 1, 3}, {5, 4, 6}}},
        {"a pause before the fourth", {0, 1, 2, 12, 13, 14}, {{2, 1, 3}, {5, 4, 6}}},
        {"a pause before the third", {0, 1, 11, 12, 13, 14}, {{2, 1}, {3, 5, 4}, {6}}},
    };
    for (const Case& c : cases) {
        Pictures p(biases, c.times);
        createStacksByTime(p.stacks, p.list, 5);
        // Sorted by file name inside a stack: IMG_1 < IMG_2 < ..., whatever the bias.
        Groups sorted;
        for (const auto& group : c.expected) {
            auto g = group;
            // Sorting by number equals sorting by file name only because these names have a single
            // digit.
            std::sort(g.begin(), g.end());
            sorted.push_back(g);
        }
        EXPECT_EQ(p.numbers(), sorted) << c.what;
    }
    Pictures none({});
    createStacksByTime(none.stacks, none.list, 5);
    EXPECT_TRUE(none.stacks.isEmpty());
}

TEST(PictureStacks, StacksAreSortedByFileNameInCodeUnitOrder)
{
    Pictures p({0, 1});
    // Names are compared character by character: "1" comes before "9", so IMG_10 precedes IMG_9
    // and the second picture leads the stack.
    p.owned[0]->filePath = QStringLiteral("/set/IMG_9");
    p.owned[1]->filePath = QStringLiteral("/set/IMG_10");
    createStacksByTime(p.stacks, p.list, 5);
    EXPECT_EQ(p.numbers(), (Groups{{2, 1}}));
    EXPECT_TRUE(lessByFileName(p.owned[1].get(), p.owned[0].get()));
    EXPECT_FALSE(lessByFileName(p.owned[0].get(), p.owned[1].get()));
}

TEST(PictureStacks, BracketPatternMatching)
{
    struct Case
    {
        std::vector<double> values;
        std::vector<double> pattern;
        int start;
        bool matches;
        int extra;
    };
    // In the first case the pattern matches at 3 to 5, and the 4 at index 6 is an added value
    // before the pattern starts again, hence extra 1. An empty pattern and a start at the end of
    // the values do not match.
    const std::vector<Case> cases = {
        {{0, -2, 2, 0, -2, 2, 4, 0, -2, 2}, {0, -2, 2}, 3, true, 1},
        {{0, -2, 2, 0, -2, 2}, {0, -2, 2}, 3, true, 0},       // ends after one repetition
        {{0, -2, 2, 0, -2}, {0, -2, 2}, 3, true, 0},          // cut short by the end
        {{0, -2, 2, 0, 2, -2}, {0, -2, 2}, 3, false, 0},
        {{0, -2, 2}, {0, -2, 2}, 3, false, 0},                 // nothing left
        {{0, -2, 2}, {}, 0, false, 0},
        {{0, 1, 5, 6, 5, 0}, {0, 1}, 0, true, 0},              // stops at an added value
    };
    for (const Case& c : cases) {
        // Starting from -1 shows that extra is written even without a match, where 0 is expected.
        // The last check in the loop leaves the argument out, as it is optional.
        int extra = -1;
        const QList<double> values(c.values.begin(), c.values.end());
        const QList<double> pattern(c.pattern.begin(), c.pattern.end());
        EXPECT_EQ(matchesBracketPattern(values, pattern, c.start, &extra), c.matches) << c.start;
        EXPECT_EQ(extra, c.extra) << c.start;
        EXPECT_EQ(matchesBracketPattern(values, pattern, c.start), c.matches);
    }
}

TEST(PictureStacks, BracketPatternStacksNeverShareAPicture)
{
    struct Case
    {
        const char* what;
        std::vector<double> biases;
        Groups expected;
    };
    // Groups found by the pattern come first and the leftovers follow one by one: with 5, 0, 1, 0,
    // 1, 7 the pairs precede pictures 1 and 6.
    const std::vector<Case> cases = {
        // IMG_10 sorts before IMG_8.
        {"pattern with an extra value", {0, -2, 2, 0, -2, 2, 4, 0, -2, 2}, {{1, 2, 3}, {4, 5, 6, 7}, {10, 8, 9}}},
        {"plain repetitions", {0, 1, 0, 1, 0, 1}, {{1, 2}, {3, 4}, {5, 6}}},
        {"no repetition", {0, 1, 2}, {{1}, {2}, {3}}},
        {"leftovers after the groups", {5, 0, 1, 0, 1, 7}, {{2, 3}, {4, 5}, {1}, {6}}},
    };
    for (const Case& c : cases) {
        Pictures p(c.biases);
        createStacksByPattern(p.stacks, p.list, 0, 1, 0);
        EXPECT_EQ(p.numbers(), c.expected) << c.what;
        std::vector<int> seen;
        for (const auto& group : p.numbers())
            seen.insert(seen.end(), group.begin(), group.end());
        // adjacent_find sees only neighbouring duplicates, so the numbers must be sorted first.
        // The right count without duplicates means that no picture is lost or used twice.
        std::sort(seen.begin(), seen.end());
        EXPECT_EQ(seen.size(), c.biases.size()) << c.what;
        EXPECT_TRUE(std::adjacent_find(seen.begin(), seen.end()) == seen.end()) << c.what;
    }
    Pictures fixed({0, 0, 0, 0});
    // With mode 2 the biases play no part, and the pictures are cut into groups of three as in
    // createStacks.
    createStacksByPattern(fixed.stacks, fixed.list, 0, 2, 3);
    EXPECT_EQ(fixed.numbers(), (Groups{{1, 2, 3}, {4}}));
}

TEST(PictureStacks, StacksLoseDestroyedPictures)
{
    Pictures p({0, 1});
    createStacks(p.stacks, p.list, 0, 1, 0);
    ASSERT_EQ(p.stacks.size(), 1);
    // Destroys the picture while the stack still refers to it. Its slot turns null but is not
    // removed, so the other picture keeps index 1. The address in p.list is stale from here on and
    // must not be dereferenced.
    p.owned[0].reset();
    EXPECT_EQ(p.stacks[0]->picture(0), nullptr);
    EXPECT_EQ(p.stacks[0]->picture(1), p.owned[1].get());
}

} // namespace
