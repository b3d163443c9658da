// Merging computed colour transitions into a project's list over the span they cover.

#include "project/ColorTransitionMerge.h"

#include <gtest/gtest.h>

namespace {

using CT = PanoVideoDef::ColorTransition;

// A transition over [start, end] whose equalisation mode tells where it came from.
CT transition(qint64 start, qint64 end, int tag)
{
    CT t;
    t.start = start;
    t.end = end;
    t.eqmode = tag;
    t.colorDtScaler = float(tag);
    t.type = tag;
    t.editable = tag < 100;
    return t;
}

// (start, end, tag) of every transition.
std::vector<std::tuple<qint64, qint64, int>> spans(const QList<CT>& list)
{
    std::vector<std::tuple<qint64, qint64, int>> out;
    for (const CT& t : list)
        out.emplace_back(t.start, t.end, t.eqmode);
    return out;
}

TEST(ColorTransitionMerge, ComputedTransitionsReplaceTheSpanTheyCover)
{
    // Target: 0, [0 1000], [1000 2000], [3000 4000], [6000 7000]. Computed from 1500 to 5000.
    const QList<CT> target = {transition(0, 0, 1), transition(0, 1000, 2), transition(1000, 2000, 3),
                              transition(3000, 4000, 4), transition(6000, 7000, 5)};
    QList<CT> computed = {transition(1000, 1000, 100), transition(1500, 2500, 101), transition(2500, 5000, 102)};
    computed[0].histo.setLevels(0.1f, 0.9f, 1.5f);
    computed[0].transitions.append(PanoVideoDef::ColorSubTransition());

    QList<CT> merged = target;
    mergeColorTransitions(computed, merged);
    using S = std::vector<std::tuple<qint64, qint64, int>>;
    // [1000 2000] ends after 1500 and goes; [0 1000] takes the first computed state; [3000 4000]
    // starts before 5000 and goes.
    EXPECT_EQ(spans(merged), (S{{0, 0, 1}, {0, 1000, 100}, {1500, 2500, 101}, {2500, 5000, 102}, {6000, 7000, 5}}));
    const CT& took = merged[1];
    EXPECT_EQ(took.colorDtScaler, 100.0f);
    EXPECT_EQ(took.type, 100);
    EXPECT_TRUE(took.histo.isEqual(computed[0].histo));
    EXPECT_FALSE(target[1].histo.isEqual(computed[0].histo));
    EXPECT_EQ(took.transitions.size(), 2);
    EXPECT_TRUE(took.editable);   // its own flag stays
}

TEST(ColorTransitionMerge, EdgeCases)
{
    const QList<CT> target = {transition(0, 0, 1), transition(0, 1000, 2)};
    QList<CT> list = target;
    mergeColorTransitions({transition(0, 0, 100)}, list);
    EXPECT_EQ(spans(list), spans(target));   // fewer than two computed: unchanged

    // Computed from the start: only the first target transition remains, with the new state.
    list = target;
    mergeColorTransitions({transition(0, 0, 100), transition(0, 500, 101)}, list);
    using S = std::vector<std::tuple<qint64, qint64, int>>;
    EXPECT_EQ(spans(list), (S{{0, 0, 100}, {0, 500, 101}}));

    QList<CT> empty;
    mergeColorTransitions({transition(0, 0, 100), transition(0, 500, 101)}, empty);
    EXPECT_EQ(spans(empty), (S{{0, 0, 100}, {0, 500, 101}}));
}

} // namespace
