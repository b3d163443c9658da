#pragma once
// The shared blending pieces handed to OpenCV's blenders, which do not wrap: the piece over the
// right edge is fed in two parts. Only with OpenCV (ZEVRA_BENCH_OPENCV).

#include "BenchPieces.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/stitching/detail/blenders.hpp>

#include <algorithm>
#include <vector>

namespace bench {

struct OpenCvPart
{
    cv::Mat colour;   // BGR, 16-bit signed
    cv::Mat mask;     // 8-bit
    cv::Point corner;
};

// The pieces of set; the mask is the alpha channel itself, or alpha > 0 when binaryMask is set.
inline std::vector<OpenCvPart> openCvParts(const PieceSet& set, bool binaryMask)
{
    std::vector<OpenCvPart> parts;
    for (std::size_t k = 0; k < set.colours.size(); ++k) {
        const ZImage& c = set.colours[k];
        cv::Mat rgba(c.height(), c.width(), CV_8UC4, const_cast<uint8_t*>(c.data()), c.bytesPerLine());
        cv::Mat bgr, alpha, colour16;
        cv::cvtColor(rgba, bgr, cv::COLOR_RGBA2BGR);
        cv::extractChannel(rgba, alpha, 3);
        const cv::Mat mask = binaryMask ? cv::Mat(alpha > 0) : alpha;
        bgr.convertTo(colour16, CV_16SC3);
        const int first = std::min(c.width(), set.outputWidth - set.xs[k]);
        parts.push_back({colour16.colRange(0, first), mask.colRange(0, first), cv::Point(set.xs[k], set.ys[k])});
        if (first < c.width())
            parts.push_back({colour16.colRange(first, c.width()), mask.colRange(first, c.width()),
                             cv::Point(0, set.ys[k])});
    }
    return parts;
}

// One blend of the parts over the whole output of set.
inline cv::Mat blendOpenCvParts(cv::detail::Blender& blender, const std::vector<OpenCvPart>& parts,
                                const PieceSet& set)
{
    blender.prepare(cv::Rect(0, 0, set.outputWidth, set.outputHeight));
    for (const OpenCvPart& p : parts)
        blender.feed(p.colour, p.mask, p.corner);
    cv::Mat result, resultMask;
    blender.blend(result, resultMask);
    return result;
}

} // namespace bench
