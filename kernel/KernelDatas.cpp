#include "KernelDatas.h"

#include "KernelSettingsReader.h"
#include "KernelSettingsWriter.h"
#include "ZSystemInfo.h"

#include <algorithm>
#include <mutex>

namespace {

// Guards nbPanoDetected of the global record; not recursive, built during static
// initialisation, before main. A standard mutex, so that the thread checker sees it.
std::mutex detectedPanoramaMutex;

} // namespace

KernelDatas::KernelDatas()
{
    nbThread = std::max(1, ZSystemInfo::logicalCoreCount() * ZSystemInfo::coreRatio().first);
}

void KernelDatas::Read(KernelSettingsReader& reader)
{
    const KernelDatas& global = globalKernelDatas();
    {
        // The copy reads the detected-panorama total too, which detections may be adding to.
        std::lock_guard<std::mutex> locker(detectedPanoramaMutex);
        *this = global;
    }
    sift_maxNInterestPointsImage = reader.getInt("group/sift_maxNInterestPointsImage", sift_maxNInterestPointsImage);
    sift_crobust = reader.getDouble("group/sift_crobust", sift_crobust);
    kdtree_nMatchesPerFeature = reader.getInt("group/kdtree_nMatchesPerFeature", kdtree_nMatchesPerFeature);
    kdtree_nOverlap = reader.getInt("group/kdtree_nOverlap", kdtree_nOverlap);
    kdtree_outlierDist = reader.getDouble("group/kdtree_outlierDist", kdtree_outlierDist);
    kdtree_max_scale_diff = reader.getDouble("group/kdtree_max_scale_diff", kdtree_max_scale_diff);
    kdtree_max_ori_diff = reader.getDouble("group/kdtree_max_ori_diff", kdtree_max_ori_diff);
    validation_neightbours = reader.getInt("group/validation_neightbours", validation_neightbours);
    validation_algo = reader.getInt("group/validation_algo", validation_algo);
    validation_minpts = reader.getInt("group/validation_minpts", validation_minpts);
    ransac_mindist = reader.getDouble("group/ransac_mindist", ransac_mindist);
    ransac_epsilon = reader.getDouble("group/ransac_epsilon", ransac_epsilon);
    ransac_maxIterations = reader.getInt("group/ransac_maxIterations", ransac_maxIterations);
    ransac_maxScales = reader.getDouble("group/ransac_maxScales", ransac_maxScales);
    limit_to_keep_initialMatches = reader.getInt("group/limit_to_keep_initialMatches", limit_to_keep_initialMatches);
    preview_historyLevelLimit = reader.getInt("pano/preview_historyLevelLimit", preview_historyLevelLimit);
    preview_historyMemoryLimit = reader.getInt("pano/preview_historyMemoryLimit", preview_historyMemoryLimit);
    nbThread = reader.getInt("kernel/nbThread", nbThread);
    stackCreationMode = reader.getInt("kernel/stackCreationMode", stackCreationMode);
    stackForcedDepth = reader.getInt("kernel/stackForcedDepth", stackForcedDepth);
    sizeMin = reader.getInt("groups/sizeMin", sizeMin);
    sizeGoal = reader.getInt("groups/sizeGoal", sizeGoal);
    minSeparatingDelay = reader.getInt("groups/minSeparatingDelay", minSeparatingDelay);
    recursive = reader.getBool("groups/recursive", recursive);
    autoStart = reader.getInt("groups/autoStart", autoStart);
    dontMixHV = reader.getBool("groups/dontMixHV", dontMixHV);
    bracketTimelaps = reader.getInt("groups/bracketTimelaps", bracketTimelaps);
    groupByFocal = reader.getBool("groups/groupByFocal", groupByFocal);
    groupByCameraLens = reader.getBool("groups/groupByCameraLens", groupByCameraLens);
    nbPanoDetected = reader.getInt("kernel/nbPanoDetected", nbPanoDetected);
    gpuEnabled = reader.getBool("kernel/gpuEnabled", gpuEnabled != 0) ? 1 : 0;
    gpuSupport = reader.getBool("kernel/gpuSupport", gpuSupport);
    gpuCompatibility = reader.getBool("kernel/gpuCompatibility", gpuCompatibility);
    gpuMaxTextureScaling = reader.getInt("kernel/gpuMaxTextureScaling", gpuMaxTextureScaling);
    gpuUseCompression = reader.getBool("kernel/gpuUseCompression", gpuUseCompression);
    gpuForceRGBA = reader.getBool("kernel/gpuForceRGBA", gpuForceRGBA);
    gpuFastRender = reader.getBool("kernel/gpuFastRender", gpuFastRender);
}

void KernelDatas::ReadSettings(ZSettingsManager& settings)
{
    ZSRFromZSettingsManager reader(settings);
    Read(reader);
}

void KernelDatas::ReadHash(const QHash<QString, QVariant>& hash)
{
    ZSRFromQHash reader(hash);
    Read(reader);
}

void KernelDatas::ReadXmlFile(const QString& path)
{
    ZSRFromXMLFile reader(path);
    Read(reader);
}

void KernelDatas::Write(KernelSettingsWriter& writer) const
{
    writer.setValue("group/sift_maxNInterestPointsImage", QVariant(sift_maxNInterestPointsImage));
    writer.setValue("group/sift_crobust", QVariant(sift_crobust));
    writer.setValue("group/kdtree_nMatchesPerFeature", QVariant(kdtree_nMatchesPerFeature));
    writer.setValue("group/kdtree_nOverlap", QVariant(kdtree_nOverlap));
    writer.setValue("group/kdtree_outlierDist", QVariant(kdtree_outlierDist));
    writer.setValue("group/validation_neightbours", QVariant(validation_neightbours));
    writer.setValue("group/validation_algo", QVariant(validation_algo));
    writer.setValue("group/validation_minpts", QVariant(validation_minpts));
    writer.setValue("group/ransac_mindist", QVariant(ransac_mindist));
    writer.setValue("group/ransac_epsilon", QVariant(ransac_epsilon));
    writer.setValue("group/ransac_maxIterations", QVariant(ransac_maxIterations));
    writer.setValue("group/ransac_maxScales", QVariant(ransac_maxScales));
    writer.setValue("group/limit_to_keep_initialMatches", QVariant(limit_to_keep_initialMatches));
    writer.setValue("pano/preview_historyLevelLimit", QVariant(preview_historyLevelLimit));
    writer.setValue("pano/preview_historyMemoryLimit", QVariant(preview_historyMemoryLimit));
    writer.setValue("kernel/nbThread", QVariant(nbThread));
    writer.setValue("kernel/stackCreationMode", QVariant(stackCreationMode));
    writer.setValue("kernel/stackForcedDepth", QVariant(stackForcedDepth));
    writer.setValue("groups/sizeMin", QVariant(sizeMin));
    writer.setValue("groups/sizeGoal", QVariant(sizeGoal));
    writer.setValue("groups/minSeparatingDelay", QVariant(minSeparatingDelay));
    writer.setValue("groups/recursive", QVariant(recursive));
    writer.setValue("groups/autoStart", QVariant(autoStart));
    writer.setValue("groups/dontMixHV", QVariant(dontMixHV));
    writer.setValue("groups/bracketTimelaps", QVariant(bracketTimelaps));
    writer.setValue("groups/groupByFocal", QVariant(groupByFocal));
    writer.setValue("groups/groupByCameraLens", QVariant(groupByCameraLens));
    writer.setValue("kernel/nbPanoDetected", QVariant(nbPanoDetected));
    writer.setValue("kernel/gpuMaxTextureScaling", QVariant(gpuMaxTextureScaling));
    writer.setValue("kernel/gpuForceRGBA", QVariant(gpuForceRGBA));
    writer.setValue("kernel/gpuUseCompression", QVariant(gpuUseCompression));
    writer.setValue("kernel/gpuFastRender", QVariant(gpuFastRender));
}

bool KernelDatas::operator==(const KernelDatas& o) const
{
    return sift_maxNInterestPointsImage == o.sift_maxNInterestPointsImage && sift_crobust == o.sift_crobust
        && kdtree_nMatchesPerFeature == o.kdtree_nMatchesPerFeature && kdtree_nOverlap == o.kdtree_nOverlap
        && kdtree_outlierDist == o.kdtree_outlierDist && kdtree_max_scale_diff == o.kdtree_max_scale_diff
        && kdtree_max_ori_diff == o.kdtree_max_ori_diff && validation_neightbours == o.validation_neightbours
        && validation_algo == o.validation_algo && validation_minpts == o.validation_minpts
        && ransac_mindist == o.ransac_mindist && ransac_epsilon == o.ransac_epsilon
        && ransac_maxIterations == o.ransac_maxIterations && ransac_maxScales == o.ransac_maxScales
        && limit_to_keep_initialMatches == o.limit_to_keep_initialMatches
        && preview_historyLevelLimit == o.preview_historyLevelLimit
        && preview_historyMemoryLimit == o.preview_historyMemoryLimit && nbThread == o.nbThread
        && stackCreationMode == o.stackCreationMode && stackForcedDepth == o.stackForcedDepth
        && sizeMin == o.sizeMin && sizeGoal == o.sizeGoal && minSeparatingDelay == o.minSeparatingDelay
        && recursive == o.recursive && autoStart == o.autoStart && dontMixHV == o.dontMixHV
        && bracketTimelaps == o.bracketTimelaps && groupByFocal == o.groupByFocal
        && groupByCameraLens == o.groupByCameraLens && nbPanoDetected == o.nbPanoDetected
        && gpuEnabled == o.gpuEnabled && gpuSupport == o.gpuSupport && gpuCompatibility == o.gpuCompatibility
        && gpuMaxTextureScaling == o.gpuMaxTextureScaling && gpuUseCompression == o.gpuUseCompression
        && gpuForceRGBA == o.gpuForceRGBA && gpuFastRender == o.gpuFastRender;
}

KernelDef::KernelDef() : QObject(nullptr) {}

void addDetectedPanoramaCount(int n)
{
    KernelDatas& record = globalKernelDatas();
    std::lock_guard<std::mutex> locker(detectedPanoramaMutex);
    record.nbPanoDetected += n;
}

int detectedPanoramaCount()
{
    const KernelDatas& record = globalKernelDatas();
    std::lock_guard<std::mutex> locker(detectedPanoramaMutex);
    return record.nbPanoDetected;
}
