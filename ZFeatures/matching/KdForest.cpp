/*
 * Finds approximate nearest rows of a byte matrix with a forest of randomised k-d trees. build
 * shuffles the row numbers anew for each tree and buildTree splits them down to leaves of one row;
 * all trees share one node array. A leaf has child1 = -1 and its row number in child2. knnSearch
 * divides the queries among threads, and searchOne descends every tree once, then follows the
 * nearest pending branches. The matrix is not copied, so its bytes must stay alive and unchanged
 * while the forest is searched.
 */
#include "matching/KdForest.h"

#include <omp.h>

#include <algorithm>
#include <limits>
#include <utility>

namespace {

// Rows of a node whose mean and variance choose its split, and the number of dimensions of
// highest variance the split dimension is drawn from.
constexpr int kSampledRows = 101;
constexpr int kCandidateDimensions = 5;

// One dimension adds at most 255 * 255 = 65025, so the 32-bit sum holds for up to 66051 bytes.
// Integer addition gives the same sum in whatever order the loop is vectorised.
inline std::uint32_t squaredDistance(const unsigned char* a, const unsigned char* b, std::size_t n)
{
    std::uint32_t sum = 0;
#pragma omp simd reduction(+ : sum)
    for (std::size_t i = 0; i < n; ++i) {
        const int d = int(a[i]) - int(b[i]);
        sum += std::uint32_t(d * d);
    }
    return sum;
}

struct Branch
{
    float distance;
    std::int32_t node;
};

// Nearest first; equal distances by node, so that the visiting order is fixed.
struct FartherBranch
{
    // The standard heap keeps the greatest element in front, so ordering by farther brings out the
    // nearest branch.
    bool operator()(const Branch& a, const Branch& b) const
    {
        return a.distance > b.distance || (a.distance == b.distance && a.node > b.node);
    }
};

} // namespace

// One thread's working state: the rows already compared for the current query (by stamp), the
// pending branches and the k best so far.
struct KdForest::Scratch
{
    // A row counts as seen when its entry equals stamp, so a new query only raises stamp and need
    // not clear the vector.
    std::vector<std::uint32_t> seen;
    std::uint32_t stamp = 0;
    std::vector<Branch> heap;
    std::vector<float> bestDistance;
    std::vector<std::int32_t> bestRow;
    int found = 0;
    std::uint64_t comparisons = 0;
};

KdForest::KdForest(int treeCount) : trees(std::max(treeCount, 1)), generator(kSeed) {}

void KdForest::build(const unsigned char* rowsData, std::size_t rows, std::size_t bytes, std::size_t rowStride)
{
    data = rowsData;
    rowCount = rows;
    length = bytes;
    stride = rowStride;
    nodes.clear();
    roots.clear();
    // Seeding again makes a second build over the same rows give the same trees. Within one build
    // the generator runs on, so each tree gets a shuffle of its own.
    generator.seed(kSeed);
    // Returning here leaves roots empty, which knnSearch answers with row -1 throughout.
    if (!data || rows == 0 || bytes == 0 || rows > std::size_t(std::numeric_limits<std::int32_t>::max() / 4))
        return;
    // A tree of n rows has n leaves and n - 1 inner nodes, so 2n is enough: 3 rows take 5 nodes.
    nodes.reserve(std::size_t(trees) * (2 * rows));
    std::vector<std::int32_t> order(rows);
    for (int t = 0; t < trees; ++t) {
        for (std::size_t r = 0; r < rows; ++r)
            order[r] = std::int32_t(r);
        // Fisher-Yates with the forest's generator: the same order on every platform.
        for (std::size_t i = rows - 1; i > 0; --i)
            std::swap(order[i], order[std::size_t(generator() % std::uint32_t(i + 1))]);
        buildTree(order);
    }
}

// Keeps top sorted by falling variance through insertion, then draws one entry at random.
// Variances 1, 9, 4 give the order 1, 2, 0, and all three can be drawn as they are fewer than
// five. variance must not be empty, or the remainder would divide by zero; build rules this out by
// refusing zero bytes.
int KdForest::selectDivision(const std::vector<double>& variance)
{
    int count = 0;
    int top[kCandidateDimensions];
    for (int i = 0; i < int(variance.size()); ++i) {
        if (count < kCandidateDimensions || variance[std::size_t(i)] > variance[std::size_t(top[count - 1])]) {
            if (count < kCandidateDimensions)
                top[count++] = i;
            else
                top[count - 1] = i;
            for (int j = count - 1; j > 0 && variance[std::size_t(top[j])] > variance[std::size_t(top[j - 1])]; --j)
                std::swap(top[j], top[j - 1]);
        }
    }
    return top[generator() % std::uint32_t(count)];
}

void KdForest::buildTree(std::vector<std::int32_t>& order)
{
    struct Task
    {
        std::int32_t node;
        std::size_t begin, count;
    };
    roots.push_back(std::int32_t(nodes.size()));
    nodes.push_back(Node{-1, 0, 0, 0.0f});
    std::vector<Task> tasks{{roots.back(), 0, order.size()}};
    std::vector<double> mean(length), variance(length);
    while (!tasks.empty()) {
        const Task task = tasks.back();
        tasks.pop_back();
        std::int32_t* ind = order.data() + task.begin;
        const std::size_t count = task.count;
        if (count == 1) {
            nodes[std::size_t(task.node)] = Node{-1, ind[0], 0, 0.0f};
            continue;
        }
        // The split: the mean of a dimension of high variance over the first rows.
        const std::size_t sampled = std::min<std::size_t>(kSampledRows, count);
        std::fill(mean.begin(), mean.end(), 0.0);
        std::fill(variance.begin(), variance.end(), 0.0);
        for (std::size_t i = 0; i < sampled; ++i) {
            const unsigned char* v = data + std::size_t(ind[i]) * stride;
            for (std::size_t d = 0; d < length; ++d)
                mean[d] += v[d];
        }
        for (std::size_t d = 0; d < length; ++d)
            mean[d] /= double(sampled);
        for (std::size_t i = 0; i < sampled; ++i) {
            const unsigned char* v = data + std::size_t(ind[i]) * stride;
            for (std::size_t d = 0; d < length; ++d) {
                const double e = v[d] - mean[d];
                variance[d] += e * e;
            }
        }
        const int feature = selectDivision(variance);
        const float value = float(mean[std::size_t(feature)]);
        auto at = [&](std::size_t i) { return float(data[std::size_t(ind[i]) * stride + std::size_t(feature)]); };
        // Moves the rows of [first, count) that keep to the left side ahead of the others and
        // returns where the others begin.
        const auto partition = [&](std::size_t first, auto keepsLeft) {
            std::ptrdiff_t left = std::ptrdiff_t(first), right = std::ptrdiff_t(count) - 1;
            for (;;) {
                while (left <= right && keepsLeft(at(std::size_t(left))))
                    ++left;
                while (left <= right && !keepsLeft(at(std::size_t(right))))
                    --right;
                if (left > right)
                    break;
                std::swap(ind[left], ind[right]);
                ++left;
                --right;
            }
            return std::size_t(left);
        };
        // Rows below the value first, then those equal to it, then those above.
        const std::size_t lim1 = partition(0, [&](float x) { return x < value; });
        const std::size_t lim2 = partition(lim1, [&](float x) { return x <= value; });
        // The split comes as near the middle as the values allow, and rows equal to the value may
        // go to both sides. Values 1, 5, 5, 9 with mean 5 give lim1 = 1, lim2 = 3 and split 2;
        // values 0, 0, 0, 8 with mean 2 give lim1 = 3 and split 3.
        std::size_t split = lim1 > count / 2 ? lim1 : lim2 < count / 2 ? lim2 : count / 2;
        // With all rows on one side the split could leave an empty half, which would never end in
        // a leaf of one row. Halving keeps at least one row in both.
        if (lim1 == count || lim2 == 0)
            split = count / 2;
        const std::int32_t below = std::int32_t(nodes.size());
        nodes.push_back(Node{-1, 0, 0, 0.0f});
        const std::int32_t above = std::int32_t(nodes.size());
        nodes.push_back(Node{-1, 0, 0, 0.0f});
        nodes[std::size_t(task.node)] = Node{below, above, feature, value};
        // The lower half is built first, as a recursion would.
        tasks.push_back({above, task.begin + split, count - split});
        tasks.push_back({below, task.begin, split});
    }
}

void KdForest::searchOne(const unsigned char* query, int k, int checks, Scratch& s, std::int32_t* rows,
                         float* distances) const
{
    // Entries start at 0, so 0 cannot serve as a stamp. When the counter wraps, old marks are
    // cleared lest they match again.
    if (++s.stamp == 0) {
        std::fill(s.seen.begin(), s.seen.end(), 0u);
        s.stamp = 1;
    }
    s.heap.clear();
    s.found = 0;
    int compared = 0;
    const float infinite = std::numeric_limits<float>::infinity();
    auto worst = [&] { return s.found < k ? infinite : s.bestDistance[std::size_t(k - 1)]; };
    auto add = [&](float d, std::int32_t row) {
        // The k best by (distance, row), ascending.
        int at = s.found < k ? s.found : k - 1;
        if (s.found == k) {
            const float w = s.bestDistance[std::size_t(k - 1)];
            if (d > w || (d == w && row > s.bestRow[std::size_t(k - 1)]))
                return;
        } else {
            ++s.found;
        }
        while (at > 0
               && (s.bestDistance[std::size_t(at - 1)] > d
                   || (s.bestDistance[std::size_t(at - 1)] == d && s.bestRow[std::size_t(at - 1)] > row))) {
            s.bestDistance[std::size_t(at)] = s.bestDistance[std::size_t(at - 1)];
            s.bestRow[std::size_t(at)] = s.bestRow[std::size_t(at - 1)];
            --at;
        }
        s.bestDistance[std::size_t(at)] = d;
        s.bestRow[std::size_t(at)] = row;
    };
    auto descend = [&](std::int32_t index, float lower) {
        if (worst() < lower)
            return;
        const Node* node = &nodes[std::size_t(index)];
        while (node->child1 >= 0) {
            const float diff = float(query[node->feature]) - node->value;
            const std::int32_t nearer = diff < 0.0f ? node->child1 : node->child2;
            const std::int32_t farther = diff < 0.0f ? node->child2 : node->child1;
            // A query value of 10 against a split at 13 gives diff = -3: child1 is nearer and
            // child2 waits with 9 added to its bound. A dimension crossed twice is added twice, so
            // the bound is an estimate that steers the search.
            const float bound = lower + diff * diff;
            if (bound < worst() || s.found < k) {
                s.heap.push_back({bound, farther});
                std::push_heap(s.heap.begin(), s.heap.end(), FartherBranch());
            }
            node = &nodes[std::size_t(nearer)];
        }
        const std::int32_t row = node->child2;
        // Another tree may have led to this row already, and adding it again would list it twice.
        // The limit on checks applies only once k rows are found.
        if (s.seen[std::size_t(row)] == s.stamp || (compared >= checks && s.found == k))
            return;
        s.seen[std::size_t(row)] = s.stamp;
        ++compared;
        add(float(squaredDistance(query, data + std::size_t(row) * stride, length)), row);
    };
    for (std::int32_t root : roots)
        descend(root, 0.0f);
    // One heap serves all trees, so the nearest branch of the whole forest comes next. While fewer
    // than k rows are found no branch is dropped and the limit does not end the loop, so -1 is
    // left only when the forest has fewer than k rows.
    while (!s.heap.empty() && (compared < checks || s.found < k)) {
        std::pop_heap(s.heap.begin(), s.heap.end(), FartherBranch());
        const Branch b = s.heap.back();
        s.heap.pop_back();
        descend(b.node, b.distance);
    }
    for (int j = 0; j < k; ++j) {
        rows[j] = j < s.found ? s.bestRow[std::size_t(j)] : -1;
        distances[j] = j < s.found ? s.bestDistance[std::size_t(j)] : infinite;
    }
    s.comparisons += std::uint64_t(compared);
}

void KdForest::knnSearch(const unsigned char* queries, std::size_t count, std::size_t queryStride, int k,
                         int checks, int threads, std::int32_t* rows, float* distances) const
{
    comparisons = 0;
    if (k < 1 || count == 0)
        return;
    if (roots.empty()) {
        std::fill(rows, rows + count * std::size_t(k), -1);
        std::fill(distances, distances + count * std::size_t(k), std::numeric_limits<float>::infinity());
        return;
    }
    std::uint64_t total = 0;
    const long long n = static_cast<long long>(count);
#pragma omp parallel num_threads(std::max(threads, 1)) reduction(+ : total)
    {
        // Each thread has its own scratch and writes just its own queries' parts of rows and
        // distances, so no locking is needed and the thread count does not change the neighbours
        // found.
        Scratch s;
        s.seen.assign(rowCount, 0u);
        s.bestDistance.resize(std::size_t(k));
        s.bestRow.resize(std::size_t(k));
#pragma omp for schedule(static)
        for (long long i = 0; i < n; ++i)
            searchOne(queries + std::size_t(i) * queryStride, k, checks, s, rows + std::size_t(i) * std::size_t(k),
                      distances + std::size_t(i) * std::size_t(k));
        total += s.comparisons;
    }
    comparisons = total;
}
