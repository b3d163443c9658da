/*
 * Builds a binary tree with one record per leaf, then answers a query by walking down to one leaf
 * while a heap collects the branches passed over, and resuming from the nearest of those until the
 * comparison limits end the search. Building rewrites the root, the nodes in the matcher's pool
 * and the records' treeNext links, so it must finish before a search starts. A search only reads
 * the tree; what it changes lies in the vectors indexed by slot, in the output array and in the
 * query's matchDistances. Searches running at once therefore need different slots and different
 * queries.
 */
#include "matching/SiftMatcher.h"

#include <new>

namespace {

// The sum fits in 32 bits up to 33025 bytes, since one byte adds at most 255 * 255 = 65025.
int32_t squaredDistance(const uint8_t* a, const uint8_t* b, uint32_t length)
{
    int32_t sum = 0;
    for (uint32_t i = 0; i < length; ++i) {
        const int32_t d = int32_t(a[i]) - int32_t(b[i]);
        sum += d * d;
    }
    return sum;
}

} // namespace

// A negative length becomes 0. The thread count is still 0 here, so setting it to 1 is not skipped
// as unchanged and slot 0 gets its heap and counters.
ZSiftMatcher_Impl::ZSiftMatcher_Impl(int length, float scale)
    : descriptorLength(length > 0 ? uint32_t(length) : 0u), distanceScale(scale)
{
    setThreadCount(1);
}

ZSiftMatcher_Impl::~ZSiftMatcher_Impl() = default;

// The node is raw pool memory with no constructor run, so every field is set here. Nodes are not
// freed singly; the next build releases the whole pool.
SiftTreeNode* ZSiftMatcher_Impl::newNode(SiftTreeNode* parent)
{
    auto* node = static_cast<SiftTreeNode*>(memory->MallocPool(int64_t(sizeof(SiftTreeNode)), matcherPool));
    if (!node)
        throw std::bad_alloc();
    node->isLeaf = false;
    node->record = nullptr;
    node->parent = parent;
    node->splitDimension = 0;
    node->threshold = 0;
    node->left = nullptr;
    node->right = nullptr;
    return node;
}

void ZSiftMatcher_Impl::build(FeaturePoint* first)
{
    // This frees all nodes of the previous tree at once, so the root is cleared before the early
    // return for an empty list can leave it dangling.
    memory->FreePool(matcherPool);
    distanceFactor = 1.0f / (distanceScale * distanceScale);
    root = nullptr;

    // The working list runs through treeNext in reverse order of the caller's list.
    FeaturePoint* working = nullptr;
    int count = 0;
    for (FeaturePoint* p = first; p; p = p->next) {
        p->treeNext = working;
        working = p;
        ++count;
    }
    if (!working)
        return;

    // A subtree still to be built: its records chained through treeNext, and the link (the root or
    // a parent's child pointer) that receives its node. Pool nodes do not move, so the link stays
    // valid while the job waits.
    struct Pending
    {
        FeaturePoint* list;
        int count;
        SiftTreeNode* parent;
        SiftTreeNode** place;
    };
    // Depth first, the left child before the right one, without recursion (identical
    // descriptors give a deep tree).
    std::vector<Pending> pending{{working, count, nullptr, &root}};
    const uint32_t length = descriptorLength;
    means.assign(length, 0.0f);
    variances.assign(length, 0.0f);
    while (!pending.empty()) {
        const Pending job = pending.back();
        pending.pop_back();
        SiftTreeNode* node = newNode(job.parent);
        *job.place = node;
        if (job.count == 1) {
            node->isLeaf = true;
            node->record = job.list;
            continue;
        }

        std::fill(means.begin(), means.end(), 0.0f);
        std::fill(variances.begin(), variances.end(), 0.0f);
        for (FeaturePoint* p = job.list; p; p = p->treeNext) {
            const uint8_t* d = p->descriptor;
            for (uint32_t i = 0; i < length; ++i) {
                const float v = float(d[i]);
                means[i] += v;
                variances[i] += v * v;
            }
        }
        const float n = float(job.count);
        // Variance as the mean of the squares minus the square of the mean: bytes 3 and 6 give
        // 22.5 - 20.25 = 2.25.
        for (uint32_t i = 0; i < length; ++i) {
            means[i] = means[i] / n;
            variances[i] = variances[i] / n - means[i] * means[i];
        }
        // Dimensions already split on above this node are ruled out, so the choice moves on to
        // another one. If no variance above zero is left, dimension 0 is used.
        for (const SiftTreeNode* a = job.parent; a; a = a->parent)
            variances[std::size_t(a->splitDimension)] = 0.0f;
        int split = 0;
        float highest = 0.0f;
        for (uint32_t i = 0; i < length; ++i)
            if (variances[i] > highest) {
                highest = variances[i];
                split = int(i);
            }
        node->splitDimension = split;
        // The mean is cut to an integer: bytes 3 and 6 give 4.5, so threshold 4, with 3 going left
        // and 6 right.
        node->threshold = length ? int32_t(means[std::size_t(split)]) : 0;

        FeaturePoint* left = nullptr;
        FeaturePoint* right = nullptr;
        int leftCount = 0, rightCount = 0;
        for (FeaturePoint* p = job.list; p;) {
            // The link is saved first because pushing the record onto a side overwrites treeNext.
            FeaturePoint* following = p->treeNext;
            if (length == 0 || int32_t(p->descriptor[split]) <= node->threshold) {
                p->treeNext = left;
                left = p;
                ++leftCount;
            } else {
                p->treeNext = right;
                right = p;
                ++rightCount;
            }
            p = following;
        }
        // When the split separates nothing, as with identical descriptors, the list is halved by
        // count instead: 5 records become 2 and 3. Both sides are then non-empty and smaller than
        // the job, which is what makes the loop end.
        if (leftCount == 0 || rightCount == 0) {
            FeaturePoint*& full = leftCount ? left : right;
            FeaturePoint*& empty = leftCount ? right : left;
            int& fullCount = leftCount ? leftCount : rightCount;
            int& emptyCount = leftCount ? rightCount : leftCount;
            const int keep = job.count / 2;
            FeaturePoint* last = full;
            for (int i = 1; i < keep; ++i)
                last = last->treeNext;
            empty = last->treeNext;
            last->treeNext = nullptr;
            emptyCount = fullCount - keep;
            fullCount = keep;
        }
        // The right side is pushed first so that the left one is popped first.
        pending.push_back({right, rightCount, node, &node->right});
        pending.push_back({left, leftCount, node, &node->left});
    }
}

// A binary min-heap on binDistance with its top at index 1. When full, the new entry replaces one
// at 512 down to 257 in turn; those positions have no children, so moving the entry up is enough
// to restore the order.
void ZSiftMatcher_Impl::heapInsert(int slot, SiftTreeNode* node, int32_t bin)
{
    SiftBinEntry* heap = heaps[std::size_t(slot)].data();
    int32_t& size = heapSizes[std::size_t(slot)];
    int p;
    if (size == heapCapacity) {
        p = heapCapacity - int(replaceCounters[std::size_t(slot)]++ % 256u);
    } else {
        p = ++size;
    }
    while (p > 1 && heap[p / 2].binDistance > bin) {
        heap[p] = heap[p / 2];
        p /= 2;
    }
    heap[p] = {node, bin};
}

// Needs a non-empty heap. The last entry takes the top's place and sinks below its smaller child
// until neither child is smaller.
SiftBinEntry ZSiftMatcher_Impl::heapRemoveTop(int slot)
{
    SiftBinEntry* heap = heaps[std::size_t(slot)].data();
    int32_t& size = heapSizes[std::size_t(slot)];
    const SiftBinEntry top = heap[1];
    heap[1] = heap[size];
    --size;
    int p = 1;
    for (;;) {
        const int l = 2 * p, r = 2 * p + 1;
        int best = p;
        if (l <= size && heap[l].binDistance < heap[best].binDistance)
            best = l;
        if (r <= size && heap[r].binDistance < heap[best].binDistance)
            best = r;
        if (best == p)
            break;
        std::swap(heap[p], heap[best]);
        p = best;
    }
    return top;
}

// Inserts the candidate into the ascending results, where both arrays need room for k entries. An
// equal distance goes after those present, and is dropped once k are held. With k = 3 and
// distances 0.1, 0.4, 0.9, a new 0.2 lands at index 1, 0.4 moves to index 2 and 0.9 falls out.
void ZSiftMatcher_Impl::evaluate(int slot, FeaturePoint* c, FeaturePoint** out, int k, const FeaturePoint* query)
{
    ++checkCounts[std::size_t(slot)];
    const float d = float(squaredDistance(query->descriptor, c->descriptor, descriptorLength)) * distanceFactor;
    int32_t& n = matchCounts[std::size_t(slot)];
    double* distances = query->matchDistances;
    if (n == k && !(double(d) < distances[n - 1]))
        return;
    int at = 0;
    while (at < n && !(distances[at] > double(d)))
        ++at;
    const int last = n == k ? k - 1 : n;
    for (int i = last; i > at; --i) {
        out[i] = out[i - 1];
        distances[i] = distances[i - 1];
    }
    out[at] = c;
    distances[at] = double(d);
    if (n < k)
        ++n;
}

// Follows the query's side of each split down to a leaf. The other side is queued with the squared
// gap to the threshold added to bin: byte 10 against threshold 13 goes left and queues the right
// child at bin + 9. Once 50 comparisons are made nothing more is queued.
void ZSiftMatcher_Impl::descend(int slot, SiftTreeNode* node, int32_t bin, FeaturePoint** out, int k,
                                const FeaturePoint* query)
{
    const int32_t& checks = checkCounts[std::size_t(slot)];
    while (!node->isLeaf) {
        const int32_t diff = int32_t(query->descriptor[node->splitDimension]) - node->threshold;
        if (diff < 0) {
            if (checks < rememberChecks)
                heapInsert(slot, node->right, bin + diff * diff);
            node = node->left;
        } else {
            if (checks < rememberChecks)
                heapInsert(slot, node->left, bin + diff * diff);
            node = node->right;
        }
    }
    // A record of the query's own image is passed over before it counts as a comparison, so it
    // uses up none of the limit.
    if (node->record->imageIndex == query->imageIndex)
        return;
    evaluate(slot, node->record, out, k, query);
}

void ZSiftMatcher_Impl::match(FeaturePoint** out, int k, FeaturePoint* query, int slot)
{
    if (slot < 0 || slot >= threadCount)
        return;
    // The slot's counters describe this query even when it asks for nothing.
    heapSizes[std::size_t(slot)] = 0;
    checkCounts[std::size_t(slot)] = 0;
    matchCounts[std::size_t(slot)] = 0;
    replaceCounters[std::size_t(slot)] = 0;
    if (k < 1 || !query || !root)
        return;
    descend(slot, root, 0, out, k, query);
    const int32_t& checks = checkCounts[std::size_t(slot)];
    while (heapSizes[std::size_t(slot)] > 0) {
        const SiftBinEntry entry = heapRemoveTop(slot);
        if (checks >= maxChecks)
            break;
        // After 25 comparisons a branch is followed only if its scaled bin distance is below a
        // tenth of the best distance: with a best of 0.5, below 0.05. By then at least one result
        // exists, so matchDistances[0] belongs to this query. Later heap entries are no nearer, so
        // the search can stop here.
        if (checks >= freeChecks && !(0.1 * query->matchDistances[0] > double(float(entry.binDistance) * distanceFactor)))
            break;
        descend(slot, entry.node, entry.binDistance, out, k, query);
    }
}

// Each query resets the slot, so afterwards lastMatchCount tells only about the last query of the
// list.
void ZSiftMatcher_Impl::matchList(void*, int k, FeaturePoint* first, int slot)
{
    for (FeaturePoint* r = first; r; r = r->next)
        match(r->matches, k, r, slot);
}

// Replaces every slot's heap and counters, so no search may be running. An unchanged count keeps
// them, and 0 makes match refuse every slot.
void ZSiftMatcher_Impl::setThreadCount(int n)
{
    if (n == threadCount || n < 0)
        return;
    threadCount = n;
    heaps.assign(std::size_t(n), std::vector<SiftBinEntry>(heapCapacity + 1, SiftBinEntry{nullptr, 0}));
    heapSizes.assign(std::size_t(n), 0);
    checkCounts.assign(std::size_t(n), 0);
    matchCounts.assign(std::size_t(n), 0);
    replaceCounters.assign(std::size_t(n), 0);
}

// Valid until the slot's next query; a slot out of range reports 0.
int ZSiftMatcher_Impl::lastMatchCount(int slot)
{
    if (slot < 0 || slot >= threadCount)
        return 0;
    return matchCounts[std::size_t(slot)];
}

QSharedPointer<ZFeatureMatcher> createSiftMatcher(int descriptorLength, float distanceScale)
{
    return QSharedPointer<ZFeatureMatcher>(new ZSiftMatcher_Impl(descriptorLength, distanceScale));
}
