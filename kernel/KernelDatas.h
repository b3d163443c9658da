#pragma once
// The process-wide tuning values of the panorama kernel that are not part of a panorama's own
// settings: feature extraction and k-d tree matching, pair validation and RANSAC, the editor's
// undo-history limits, the thread count, the automatic stacking and grouping rules of the
// command thread, the running total of detected panoramas and the preview's GPU options.
//
// The kernel reads them at run time from the one global record, without a lock (they must not
// change while a detection, a command or a preview runs); only the detected-panorama total is
// shared while it changes, through addDetectedPanoramaCount and detectedPanoramaCount. A record
// can also be loaded from and saved to a settings source under its keys.

#include <QHash>
#include <QObject>
#include <QString>
#include <QVariant>

#include <limits>

class KernelSettingsReader;
class KernelSettingsWriter;
class ZSettingsManager;

// A plain record of numbers and flags, copied as a whole.
struct KernelDatas
{
    int sift_maxNInterestPointsImage = 5000;     // "group/sift_maxNInterestPointsImage"
    double sift_crobust = double(0.9f);          // "group/sift_crobust"
    // K-d tree matching of the panorama finder: neighbours kept per keypoint when the detection
    // quality is neither 1 nor 2 ("group/kdtree_nMatchesPerFeature"), least number of
    // neighbours asked of the tree ("group/kdtree_nOverlap"), and the ratio of the background
    // distance below which a neighbour is kept ("group/kdtree_outlierDist").
    int kdtree_nMatchesPerFeature = 5;
    int kdtree_nOverlap = 9;
    double kdtree_outlierDist = double(0.8f);
    // Largest scale and orientation differences of a match of the pair analysis
    // ("group/kdtree_max_scale_diff", "group/kdtree_max_ori_diff"; read, never written).
    double kdtree_max_scale_diff = std::numeric_limits<double>::max();
    double kdtree_max_ori_diff = std::numeric_limits<double>::max();
    int validation_neightbours = 7;              // "group/validation_neightbours"
    int validation_algo = 7;                     // "group/validation_algo"
    int validation_minpts = 35;                  // "group/validation_minpts"
    double ransac_mindist = 1.0;                 // "group/ransac_mindist"
    double ransac_epsilon = 10.0;                // "group/ransac_epsilon"
    int ransac_maxIterations = 100;              // "group/ransac_maxIterations"
    double ransac_maxScales = 32.0;              // "group/ransac_maxScales"
    int limit_to_keep_initialMatches = 400;      // "group/limit_to_keep_initialMatches"
    // Undo-history limits of the panorama editor (levels, megabytes).
    int preview_historyLevelLimit = 20;          // "pano/preview_historyLevelLimit"
    int preview_historyMemoryLimit = 200;        // "pano/preview_historyMemoryLimit"
    // Logical processors times (logical / physical processors), at least 1 ("kernel/nbThread").
    int nbThread = 1;
    // Automatic stacking of the command thread and of Group::AddPictures.
    int stackCreationMode = 1;                   // "kernel/stackCreationMode"
    int stackForcedDepth = 3;                    // "kernel/stackForcedDepth"
    // Grouping rules of the command thread.
    int sizeMin = 1;                             // "groups/sizeMin"
    int sizeGoal = 20;                           // "groups/sizeGoal"
    int minSeparatingDelay = 120;                // "groups/minSeparatingDelay"
    bool recursive = true;                       // "groups/recursive"
    int autoStart = 0;                           // "groups/autoStart"
    bool dontMixHV = false;                      // "groups/dontMixHV"
    int bracketTimelaps = 20;                    // "groups/bracketTimelaps"
    bool groupByFocal = false;                   // "groups/groupByFocal"
    bool groupByCameraLens = false;              // "groups/groupByCameraLens"
    // Panoramas detected so far in this process; in the global record only through the two
    // counter functions below ("kernel/nbPanoDetected").
    int nbPanoDetected = 0;
    // GPU options of the preview. gpuEnabled holds 0 or 1 and is read as a boolean; it,
    // gpuSupport and gpuCompatibility are read, never written.
    int gpuEnabled = 0;                          // "kernel/gpuEnabled"
    bool gpuSupport = true;                      // "kernel/gpuSupport"
    bool gpuCompatibility = false;               // "kernel/gpuCompatibility"
    // Smallest texture reduction factor the real-time preview uses.
    int gpuMaxTextureScaling = 1;                // "kernel/gpuMaxTextureScaling"
    bool gpuUseCompression = false;              // "kernel/gpuUseCompression"
    bool gpuForceRGBA = false;                   // "kernel/gpuForceRGBA"
    // The real-time preview gives every picture the whole output area instead of its own
    // footprint.
    bool gpuFastRender = true;                   // "kernel/gpuFastRender"

    // The built-in defaults; nbThread from the processor topology.
    KernelDatas();

    // Starts from a copy of the global record, then reads every key in member order, the
    // member's current value being the default of a key the source lacks.
    void Read(KernelSettingsReader& reader);
    void ReadSettings(ZSettingsManager& settings);
    void ReadHash(const QHash<QString, QVariant>& hash);
    void ReadXmlFile(const QString& path);
    // Stores the 32 written keys (all but the two k-d tree limits and the three read-only GPU
    // flags), in member order.
    void Write(KernelSettingsWriter& writer) const;

    bool operator==(const KernelDatas& other) const;
    bool operator!=(const KernelDatas& other) const { return !(*this == other); }
};

// The record as a QObject without parent; it takes the built-in defaults, not the global record.
class KernelDef : public QObject, public KernelDatas
{
    Q_OBJECT
public:
    KernelDef();
};

// The global record: made with the defaults by the kernel start-up (StitchingKernel.h), or on
// first use when the kernel was not started.
KernelDatas& globalKernelDatas();

// The detected-panorama total of the global record, under one process-wide mutex held for the
// single addition or read.
void addDetectedPanoramaCount(int n);
int detectedPanoramaCount();
