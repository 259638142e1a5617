/*
 * Searches sorted vectors of ints through FindSortedPlace, which is given no elements, only a
 * count and a callback that compares the key with the element at an index. Find supplies that
 * callback and notes each index asked for, so the tests can check the place found as well as the
 * number and order of the questions.
 */
#include "archive/SortedPlace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

struct Probe {
    SortedPlace Place;
    std::vector<int> Compared; // indices in the order compare() was called with them
};

Probe Find(const std::vector<int>& elements, int key)
{
    Probe probe;
    probe.Place = FindSortedPlace(static_cast<int>(elements.size()), [&](int i) {
        probe.Compared.push_back(i);
        // Positive when the key belongs behind the element: key 15 gives 1 against 10 and -1
        // against 20.
        return (key > elements[i]) - (key < elements[i]);
    });
    return probe;
}

} // namespace

TEST(FindSortedPlaceTest, Table)
{
    struct Case {
        const char* What;
        std::vector<int> Elements;
        int Key;
        int Index;
        bool Found;
    };
    const std::vector<int> five = {10, 20, 30, 40, 50};
    // Index is where the key stands or, when it is absent, where it would be inserted: 35 among
    // the five goes to 3, before 40, and 60 to 5, the count.
    const std::vector<Case> cases = {
        {"empty", {}, 5, 0, false},
        {"one, before", {10}, 5, 0, false},
        {"one, equal", {10}, 10, 0, true},
        {"one, after", {10}, 15, 1, false},
        {"before the first", five, 5, 0, false},
        {"equal to the first", five, 10, 0, true},
        {"equal to the last", five, 50, 4, true},
        {"after the last", five, 60, 5, false},
        {"middle, found", five, 30, 2, true},
        {"inner, found", five, 20, 1, true},
        {"inner, found, upper half", five, 40, 3, true},
        {"middle, not found", five, 35, 3, false},
        {"just after the first", five, 15, 1, false},
        {"just before the last", five, 45, 4, false},
        {"two, between", {10, 20}, 15, 1, false},
    };
    for (const Case& c : cases) {
        Probe p = Find(c.Elements, c.Key);
        EXPECT_EQ(p.Place.Index, c.Index) << c.What;
        EXPECT_EQ(p.Place.Found, c.Found) << c.What;
    }
}

// The first and the last element are asked first; with two elements and a key strictly
// between them nothing else is asked.
TEST(FindSortedPlaceTest, AsksTheEndsFirstAndNothingMoreForTwoElements)
{
    EXPECT_EQ(Find({10, 20}, 15).Compared, (std::vector<int>{0, 1}));
    EXPECT_EQ(Find({10}, 15).Compared, (std::vector<int>{0}));
    EXPECT_TRUE(Find({}, 15).Compared.empty());
    EXPECT_EQ(Find({10, 20, 30}, 5).Compared, (std::vector<int>{0})) << "before the first: one question";
    std::vector<int> asked = Find({10, 20, 30, 40, 50}, 35).Compared;
    ASSERT_GE(asked.size(), 2u);
    EXPECT_EQ(asked[0], 0);
    EXPECT_EQ(asked[1], 4);
}

TEST(FindSortedPlaceTest, AgreesWithLowerBoundOnSortedDistinctElements)
{
    std::mt19937 rng(5);
    for (int round = 0; round < 3000; ++round) {
        std::vector<int> elements;
        int n = static_cast<int>(rng() % 40);
        // Steps of 2 to 4 keep the elements distinct and leave gaps for keys that are absent.
        for (int i = 0, v = 0; i < n; ++i)
            elements.push_back(v += 2 + static_cast<int>(rng() % 3));
        // Runs from -3 to 4n + 13, while the elements lie between 2 and 4n, so keys before the
        // first and after the last come up too.
        int key = static_cast<int>(rng() % (2 * n + 8)) * 2 - 3 + static_cast<int>(rng() % 3);
        Probe p = Find(elements, key);
        auto at = std::lower_bound(elements.begin(), elements.end(), key);
        int expected = static_cast<int>(at - elements.begin());
        bool found = at != elements.end() && *at == key;
        ASSERT_EQ(p.Place.Index, expected) << "key " << key << " among " << n;
        ASSERT_EQ(p.Place.Found, found) << "key " << key << " among " << n;
        int limit = 2; // the two ends, then one question per halving
        // For n = 5 the limit grows while 1, 2 and 4 are below 5 and ends at 5: two ends and three
        // halvings.
        while ((1 << (limit - 2)) < n)
            ++limit;
        EXPECT_LE(static_cast<int>(p.Compared.size()), limit) << "bisection, not a scan";
    }
}
