#pragma once
// Key points of video frames in one compact record, descriptor distances, matching of two
// frames' key points by descriptor, and pyramidal Lucas-Kanade optical flow between two small
// grey frames. The records and descriptors live in blocks owned by the caller; the extractor
// keeps only the descriptor size.
//
// Record fields used here (FrameKeypoint is the feature library's FeaturePoint):
//   y, x            row and column in full-frame pixels
//   descriptor      descriptorSize bytes in the caller's block, or null
//   descriptorSize  the detector's descriptor flag (0 when no descriptor was copied)
//   next            the following record of the list
//   imageIndex      tag: the caller's slot or video index; the flow estimator stores the index
//                   of the previous key point a record was tracked from
//   matchDistances, matches   scratch of the FLANN matcher (N x k entries, N = thread count)
//   response        flow error of a tracked point

#include "FeaturePoint.h"
#include "PoolMemoryManager.h"
#include "detectors/PyramidImage.h"

#include <QSharedPointer>

#include <cstdint>
#include <vector>

class PanoLink;
class ZFeatureDetector;
class ZImage;

using FrameKeypoint = FeaturePoint;
using FrameKeypointList = std::vector<FrameKeypoint*>;

// The float picture handed to the detector: rows x cols samples taken from pool 0.
using PoolFloatImage = FloatPlane;
// Null when the pool cannot provide it.
PoolFloatImage* allocatePoolFloatImage(PoolMemoryManager& pool, int rows, int cols);
// The frame resampled to the image's size (ZImage::resizeTo), then converted line by line to
// floats 0..255 (lines shared among threads).
void CurrentFrameToSiftImage(const ZImage& frame, PoolFloatImage& image);

struct FlowPoint
{
    float x;
    float y;
};

// An image pyramid for one working-frame size: level 0 borrows the frame's pixels during a flow
// call, levels 1..levels own their pixels (allocated once). Every level is down-sampled from the
// one below with a separable box kernel (ratio 2, sizes rounded up, borders replicated).
class FlowPyramid
{
public:
    FlowPyramid(int width, int height, int levels, const std::vector<short>& kernel, float rate);

    int levelCount() const { return levels; }
    int width(int level) const { return widths[std::size_t(level)]; }
    int height(int level) const { return heights[std::size_t(level)]; }
    int stride(int level) const { return strides[std::size_t(level)]; }
    const uint8_t* pixels(int level) const { return data[std::size_t(level)]; }

    // Level 0 borrows the pixels (width x height at the given stride), the others are computed.
    void build(const uint8_t* base, int baseStride);
    // Forgets the borrowed base pixels.
    void clearBase();

private:
    int levels;
    std::vector<short> kernel;
    int kernelSum;
    std::vector<int> widths, heights, strides;
    std::vector<std::vector<uint8_t>> storage;   // levels 1..levels
    std::vector<const uint8_t*> data;
    std::vector<int> rowSums;                     // scratch of one level's horizontal pass
};

class FrameKeypointExtractor
{
public:
    FrameKeypointExtractor();
    explicit FrameKeypointExtractor(int descriptorSize) : m_descriptorSize(descriptorSize) {}

    int descriptorSize() const { return m_descriptorSize; }

    // Detects key points of an 8-bit grey frame reduced by an integer factor and stores the first
    // min(found, capacity) of them in records (positions scaled back to the frame), chained
    // through next; list receives the records in order. descriptors (capacity x descriptorSize
    // bytes) may be null. Returns the count.
    int extract(const ZImage& frame, int reduction, FrameKeypointList& list, FrameKeypoint* records,
                uint8_t* descriptors, int capacity, int tag,
                const QSharedPointer<ZFeatureDetector>& detector) const;

    // Squared Euclidean distance of two descriptors (unsigned bytes, 32-bit unsigned sum).
    unsigned int descriptorDistance(const uint8_t* a, const uint8_t* b) const;
    unsigned int descriptorDistanceScalar(const uint8_t* a, const uint8_t* b) const;

    // Exhaustive matching: each current key point against every previous one; accepted when the
    // ratio of the two smallest squared distances is below 0.6. Row r of the link: first point =
    // the current key point, second = its best previous one, score = the ratio. firstPoints, when
    // given, receives the current record of every row. Returns the rows written (never more
    // than the link holds).
    int matchBruteForce(const FrameKeypointList& current, const FrameKeypointList& previous,
                        PanoLink& link, std::vector<const FrameKeypoint*>* firstPoints = nullptr) const;
    // FLANN matching (k nearest neighbours, ratio at most 0.75): the indexed list gives the first
    // points, the queries the second ones. Every query carries its scratch areas, sized for the
    // configured thread count. firstPoints as above.
    int match(const FrameKeypointList& indexed, const FrameKeypointList& queries, PanoLink& link,
              int k, std::vector<const FrameKeypoint*>* firstPoints = nullptr) const;
    int matchSlots(const FrameKeypointList* lists, PanoLink& link, int slot, int k) const;

    // Pyramidal Lucas-Kanade flow of count points from previousImage to currentImage (8-bit grey
    // of the pyramids' size). nextPoints enter as initial guesses and leave as tracked positions;
    // status[i] = 1 for a point found (its window inside every level and an invertible gradient
    // matrix), errors[i] the mean absolute difference over its window. Iterations stop below a
    // step of threshold pixels. Returns 0.
    int computeOpticalFlow(const ZImage& previousImage, const ZImage& currentImage,
                           const FlowPoint* previousPoints, FlowPoint* nextPoints,
                           std::vector<uint8_t>& status, float threshold, std::vector<float>& errors,
                           int count, int window, int levels, int iterations,
                           FlowPyramid* pyramids[2]) const;

private:
    int m_descriptorSize;
};
