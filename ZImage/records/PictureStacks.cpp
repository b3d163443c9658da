/*
 * Cuts an ordered picture list into stacks by fixed size, exposure bias or capture time.
 * createStacks and createStacksByPattern first offer the job to simpleStacks and do their own
 * grouping when it declines. The pattern variant works on indexes into a list of biases and turns
 * them into picture references at the end. Stacks found by time or pattern pass through
 * appendSorted, while those of createStacks keep the input order. The list must hold live records,
 * not nulls.
 */
#include "records/PictureStacks.h"

#include <QMap>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>

namespace {

// The widening is exact, so biases count as equal just when their stored floats are equal; no
// tolerance applies.
double biasOf(const ImageDef* picture)
{
    return double(picture->info.exposureBias);
}

void clearOut(QList<StackDef*>& out)
{
    // Drops the pointers without deleting the stacks, which belong to the caller.
    out.clear();
}

// Modes 0 and 2, shared by createStacks and createStacksByPattern.
bool simpleStacks(QList<StackDef*>& out, const QList<ImageDef*>& pictures, int mode, int n)
{
    if (mode == StackNone) {
        for (ImageDef* picture : pictures)
            out.append(new StackDef(picture));
        return true;
    }
    if (mode == StackFixed) {
        const int size = std::max(n, 1);
        const int count = pictures.size();
        // The inclusive bound catches a short last group: 7 pictures by 3 give 3, 3 and 1. With 6
        // by 3 the last pass finds nothing and adds no stack.
        for (int g = 0; g <= count / size; ++g) {
            QList<QPointer<ImageDef>> group;
            for (int i = g * size; i < std::min(count, g * size + size); ++i)
                group.append(pictures[i]);
            if (!group.isEmpty())
                out.append(new StackDef(group));
        }
        return true;
    }
    return false;
}

void appendSorted(QList<StackDef*>& out, QList<QPointer<ImageDef>> group)
{
    std::stable_sort(group.begin(), group.end(), lessByFileName);
    out.append(new StackDef(group));
}

} // namespace

bool lessByFileName(const QPointer<ImageDef>& first, const QPointer<ImageDef>& second)
{
    return first->FileName() < second->FileName();
}

void createStacks(QList<StackDef*>& out, const QList<ImageDef*>& pictures, int, int mode, int n)
{
    clearOut(out);
    if (simpleStacks(out, pictures, mode, n))
        return;
    int i = 0;
    while (i < pictures.size()) {
        QList<QPointer<ImageDef>> group;
        std::set<double> seen;
        // An empty set accepts the next picture, so every outer pass advances. Biases 0, -2, 2, 0,
        // -2 give stacks of three and two.
        while (i < pictures.size() && seen.count(biasOf(pictures[i])) == 0) {
            seen.insert(biasOf(pictures[i]));
            group.append(pictures[i]);
            ++i;
        }
        out.append(new StackDef(group));
    }
}

void createStacksByTime(QList<StackDef*>& out, const QList<ImageDef*>& pictures, int maxDelay)
{
    clearOut(out);
    QList<QList<QPointer<ImageDef>>> groups;
    QMap<double, ImageDef*> current;
    qint64 t0 = 0;
    const auto close = [&]() {
        QList<QPointer<ImageDef>> group;
        for (ImageDef* picture : qAsConst(current))
            group.append(picture);
        groups.append(group);
        current.clear();
    };
    int i = 0;
    while (i < pictures.size()) {
        ImageDef* picture = pictures[i];
        const double bias = biasOf(picture);
        const qint64 t = picture->info.dateTime;
        if (current.contains(bias)) {
            // i stays put: the same picture comes round again and the now empty stack accepts it.
            close();
        } else if (current.isEmpty() || std::llabs(t - t0) < qint64(maxDelay)) {
            current.insert(bias, picture);
            // The delay runs from the latest picture, not the first: with maxDelay 5 and distinct
            // biases, times 0, 4 and 8 make one stack, while a gap of exactly 5 starts a new one.
            t0 = t;
            ++i;
        } else {
            close();
        }
    }
    if (!current.isEmpty())
        close();
    for (const auto& group : qAsConst(groups))
        appendSorted(out, group);
}

bool matchesBracketPattern(const QList<double>& values, const QList<double>& pattern, int start, int* extra)
{
    const int n = values.size();
    if (extra)
        *extra = 0;
    if (pattern.isEmpty() || start < 0 || start >= n)
        return false;
    int compared = 0;
    bool result = true;
    while (compared < pattern.size() && start + compared < n) {
        if (pattern[compared] != values[start + compared])
            result = false;
        ++compared;
    }
    if (result && extra) {
        // Counts new values until one from the pattern returns: pattern 0, -2, 2 followed by 1, 0
        // gives 1. If a new value repeats first, or the values run out, extra stays 0.
        QList<double> copy = pattern;
        int count = 0;
        for (int k = start + compared; k < n; ++k) {
            const int found = copy.indexOf(values[k]);
            if (found < 0) {
                copy.append(values[k]);
                ++count;
                continue;
            }
            if (found < pattern.size())
                *extra = count;
            break;
        }
    }
    return result;
}

void createStacksByPattern(QList<StackDef*>& out, const QList<ImageDef*>& pictures, int, int mode, int n)
{
    clearOut(out);
    if (simpleStacks(out, pictures, mode, n))
        return;
    QList<double> v;
    for (ImageDef* picture : pictures)
        v.append(biasOf(picture));
    const int count = v.size();

    QList<QList<int>> groups;
    const auto record = [&](int first, int last) {
        QList<int> group;
        for (int k = first; k <= std::min(last, count - 1); ++k)
            group.append(k);
        if (!group.isEmpty())
            groups.append(group);
    };

    int i = 0;
    while (i < count) {
        QList<double> pattern;
        for (int k = i; k < count && !pattern.contains(v[k]); ++k)
            pattern.append(v[k]);
        const int len = pattern.size();
        int extra = 0;
        // A second repetition must at least begin, so a single bracket ending the list falls apart
        // into single pictures. Length 1 is refused because any two equal neighbours would match.
        if (len >= 2 && matchesBracketPattern(v, pattern, i + len, &extra)) {
            record(i, i + len - 1);
            do {
                i += len;
                // Extras join this stack if the pattern resumes after them. Biases 0, -2, 2, 0,
                // -2, 2, 1, 0, -2, 2 give index groups 0-2, 3-6 and 7-9.
                if (extra != 0 && !matchesBracketPattern(v, pattern, i + len + extra))
                    extra = 0;
                record(i, i + len + extra - 1);
                i += extra;
            } while (matchesBracketPattern(v, pattern, i + len, &extra));
            // Go on after the last group, so that no picture lands in two stacks.
            i += len;
            continue;
        }
        ++i;
    }

    // Begins with every index and loses the grouped ones, so the single pictures follow all
    // pattern stacks in out, whatever their place in the input.
    QList<int> left;
    for (int k = 0; k < count; ++k)
        left.append(k);
    for (const QList<int>& group : qAsConst(groups)) {
        QList<QPointer<ImageDef>> list;
        for (int k : group) {
            list.append(pictures[k]);
            left.removeOne(k);
        }
        appendSorted(out, list);
    }
    for (int k : qAsConst(left))
        appendSorted(out, {QPointer<ImageDef>(pictures[k])});
}
