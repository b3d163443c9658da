#pragma once
// The process-wide tuning values of the panorama kernel that are not part of a panorama's own
// settings. The kernel reads them at run time from the one global record; a record can also be
// loaded from and saved to a settings source under its keys.

#include <limits>

class KernelSettingsReader;
class KernelSettingsWriter;

struct KernelDatas
{
    // Smallest texture reduction factor the real-time preview uses ("kernel/gpuMaxTextureScaling").
    int gpuMaxTextureScaling = 1;
    // The real-time preview gives every picture the whole output area instead of its own
    // footprint ("kernel/gpuFastRender").
    bool gpuFastRender = true;

    // K-d tree matching of the panorama finder: neighbours kept per keypoint when the detection
    // quality is neither 1 nor 2 ("group/kdtree_nMatchesPerFeature"), least number of
    // neighbours asked of the tree ("group/kdtree_nOverlap"), and the ratio of the background
    // distance below which a neighbour is kept ("group/kdtree_outlierDist").
    int kdtree_nMatchesPerFeature = 5;
    int kdtree_nOverlap = 9;
    double kdtree_outlierDist = double(0.8f);
    // Largest scale and orientation differences of a match of the pair analysis
    // ("group/kdtree_max_scale_diff", "group/kdtree_max_ori_diff").
    double kdtree_max_scale_diff = std::numeric_limits<double>::max();
    double kdtree_max_ori_diff = std::numeric_limits<double>::max();

    // Pair validation of the panorama finder: least neighbour score and inlier count of a pair
    // ("group/validation_minpts"), and the largest number of candidate pairs whose matches
    // before the geometric check are kept ("group/limit_to_keep_initialMatches").
    int validation_minpts = 35;
    int limit_to_keep_initialMatches = 400;
    // The number of panoramas detected so far, kept across sessions ("kernel/nbPanoDetected");
    // while the process runs, changed and read through the two counter functions below.
    int nbPanoDetected = 0;

    // Starts from a copy of the global record, then reads every key, the member's current
    // value being the default of a key the source lacks.
    void Read(KernelSettingsReader& reader);
    // Stores every key.
    void Write(KernelSettingsWriter& writer) const;
};

// The global record: made with the defaults by the kernel start-up (StitchingKernel.h), or on
// first use when the kernel was not started.
KernelDatas& globalKernelDatas();

// Adds n to nbPanoDetected of the global record, and reads it, under one process-wide mutex.
void addDetectedPanoramaCount(int n);
int detectedPanoramaCount();
