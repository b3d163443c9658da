#pragma once
// One detected keypoint, shared by the detectors, the matchers, the panorama finder, the pair
// analysis and the motion analysis. Records come from the detector's pooled memory and are not
// cleared: the fields the matcher and the caller own are undefined until they set them.

#include <cstdint>

struct FeaturePoint
{
    double y;                  // row in pixels of the detected picture; pixel centres on integers
    double x;                  // column, same convention
    double scale;              // characteristic size in pixels of that picture
    double orientation;        // radians in (-pi, pi]; 0 along +x, positive towards decreasing y
    uint8_t* descriptor;       // descriptorSize values; null when the detector computes none
    int32_t descriptorSize;
    FeaturePoint* next;        // next record of the result list; null at the end
    FeaturePoint* treeNext;    // working link of the tree-search matcher
    double* matchDistances;    // distances of the neighbours found (set by the caller)
    double* matchRatios;       // distance ratios kept by the panorama finder
    int32_t imageIndex;        // picture or frame of the point; the same value never matches
    FeaturePoint** matches;    // the neighbours found
    int32_t matchCount;        // entries in matches and matchDistances
    double response;           // strength of the keypoint (0 when the detector does not refine)
};
