/*
 * Moves the kernel's tuning record to and from a settings source and keeps its count of detected
 * panoramas. Reading overlays the stored keys on a copy of the global record, so a sparse source
 * yields a complete record. Writing stores the same keys from whichever record it is called on.
 * The two counter functions work directly on the global record, and one mutex serialises them.
 */
#include "KernelDatas.h"

#include "KernelSettingsReader.h"
#include "KernelSettingsWriter.h"

#include <QMutex>
#include <QVariant>

namespace {

// Read and Write share these constants; changing a text orphans the values already stored under
// the old key.
const char* const keyMaxTextureScaling = "kernel/gpuMaxTextureScaling";
const char* const keyFastRender = "kernel/gpuFastRender";
const char* const keyMatchesPerFeature = "group/kdtree_nMatchesPerFeature";
const char* const keyOverlap = "group/kdtree_nOverlap";
const char* const keyOutlierDist = "group/kdtree_outlierDist";
const char* const keyMaxScaleDiff = "group/kdtree_max_scale_diff";
const char* const keyMaxOriDiff = "group/kdtree_max_ori_diff";
const char* const keyValidationMinPts = "group/validation_minpts";
const char* const keyLimitInitialMatches = "group/limit_to_keep_initialMatches";
const char* const keyPanoDetected = "kernel/nbPanoDetected";

QMutex& detectedCountMutex()
{
    static QMutex mutex;
    return mutex;
}

} // namespace

// If the global record holds 12 for kdtree_nOverlap and the source lacks that key, the result is
// 12, not the built-in 9.
void KernelDatas::Read(KernelSettingsReader& reader)
{
    *this = globalKernelDatas();
    gpuMaxTextureScaling = reader.getInt(keyMaxTextureScaling, gpuMaxTextureScaling);
    gpuFastRender = reader.getBool(keyFastRender, gpuFastRender);
    kdtree_nMatchesPerFeature = reader.getInt(keyMatchesPerFeature, kdtree_nMatchesPerFeature);
    kdtree_nOverlap = reader.getInt(keyOverlap, kdtree_nOverlap);
    kdtree_outlierDist = reader.getDouble(keyOutlierDist, kdtree_outlierDist);
    kdtree_max_scale_diff = reader.getDouble(keyMaxScaleDiff, kdtree_max_scale_diff);
    kdtree_max_ori_diff = reader.getDouble(keyMaxOriDiff, kdtree_max_ori_diff);
    validation_minpts = reader.getInt(keyValidationMinPts, validation_minpts);
    limit_to_keep_initialMatches = reader.getInt(keyLimitInitialMatches, limit_to_keep_initialMatches);
    nbPanoDetected = reader.getInt(keyPanoDetected, nbPanoDetected);
}

void KernelDatas::Write(KernelSettingsWriter& writer) const
{
    writer.setValue(keyMaxTextureScaling, QVariant(gpuMaxTextureScaling));
    writer.setValue(keyFastRender, QVariant(gpuFastRender));
    writer.setValue(keyMatchesPerFeature, QVariant(kdtree_nMatchesPerFeature));
    writer.setValue(keyOverlap, QVariant(kdtree_nOverlap));
    writer.setValue(keyOutlierDist, QVariant(kdtree_outlierDist));
    writer.setValue(keyMaxScaleDiff, QVariant(kdtree_max_scale_diff));
    writer.setValue(keyMaxOriDiff, QVariant(kdtree_max_ori_diff));
    writer.setValue(keyValidationMinPts, QVariant(validation_minpts));
    writer.setValue(keyLimitInitialMatches, QVariant(limit_to_keep_initialMatches));
    writer.setValue(keyPanoDetected, QVariant(nbPanoDetected));
}

void addDetectedPanoramaCount(int n)
{
    // globalKernelDatas() takes the kernel state's mutex while this one is held. Code holding that
    // mutex must not call the counter functions, or the two locks could deadlock.
    QMutexLocker lock(&detectedCountMutex());
    // The lock covers the whole read-modify-write: concurrent adds of 2 and 3 to 10 leave 15.
    globalKernelDatas().nbPanoDetected += n;
}

int detectedPanoramaCount()
{
    QMutexLocker lock(&detectedCountMutex());
    return globalKernelDatas().nbPanoDetected;
}
