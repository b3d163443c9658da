#pragma once
// Keypoint records with chosen descriptors for the matcher tests, and brute-force neighbours.

#include "FeaturePoint.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace mtest {

// Records whose descriptors lie back to back in one block, linked in order through next, each
// with room for `slotCount` x k results.
struct RecordSet
{
    RecordSet(int count, int length, int k, int slotCount = 1)
        : records(std::size_t(count)), bytes(std::size_t(count) * std::size_t(length)),
          matches(std::size_t(count) * std::size_t(k * slotCount)), distances(matches.size(), -1.0), length(length)
    {
        for (int i = 0; i < count; ++i) {
            FeaturePoint& p = records[std::size_t(i)];
            p = FeaturePoint();
            p.descriptor = bytes.data() + std::size_t(i) * std::size_t(length);
            p.descriptorSize = length;
            p.next = i + 1 < count ? &records[std::size_t(i + 1)] : nullptr;
            p.matches = matches.data() + std::size_t(i) * std::size_t(k * slotCount);
            p.matchDistances = distances.data() + std::size_t(i) * std::size_t(k * slotCount);
            p.matchCount = -7;
        }
    }

    FeaturePoint* first() { return records.empty() ? nullptr : &records[0]; }
    uint8_t* descriptor(int i) { return records[std::size_t(i)].descriptor; }

    std::vector<FeaturePoint> records;
    std::vector<uint8_t> bytes;
    std::vector<FeaturePoint*> matches;
    std::vector<double> distances;
    int length;
};

// bases distinct random descriptors, each seen in `images` images with a little noise.
inline RecordSet clusteredSet(int bases, int images, int length, int k, unsigned seed, int slotCount = 1)
{
    RecordSet set(bases * images, length, k, slotCount);
    std::mt19937 rng(seed);
    std::vector<int> base(static_cast<std::size_t>(length));
    for (int b = 0; b < bases; ++b) {
        for (int& v : base)
            v = int(rng() % 256);
        for (int image = 0; image < images; ++image) {
            const int i = b * images + image;
            set.records[std::size_t(i)].imageIndex = image;
            for (int d = 0; d < length; ++d) {
                const int noisy = base[std::size_t(d)] + int(rng() % 17) - 8;
                set.descriptor(i)[d] = uint8_t(noisy < 0 ? 0 : noisy > 255 ? 255 : noisy);
            }
        }
    }
    return set;
}

inline int64_t squared(const uint8_t* a, const uint8_t* b, int length)
{
    int64_t sum = 0;
    for (int i = 0; i < length; ++i)
        sum += (int(a[i]) - int(b[i])) * (int(a[i]) - int(b[i]));
    return sum;
}

// The nearest record of another image (smallest distance; null when there is none).
inline const FeaturePoint* bruteForce(const std::vector<FeaturePoint>& set, const FeaturePoint& q, int length,
                                      int64_t* best = nullptr)
{
    const FeaturePoint* nearest = nullptr;
    int64_t smallest = std::numeric_limits<int64_t>::max();
    for (const FeaturePoint& c : set) {
        if (c.imageIndex == q.imageIndex)
            continue;
        const int64_t d = squared(q.descriptor, c.descriptor, length);
        if (d < smallest) {
            smallest = d;
            nearest = &c;
        }
    }
    if (best)
        *best = smallest;
    return nearest;
}

} // namespace mtest
