/*
 * Keeps the published settings record behind one shared pointer and carries values between it and
 * the settings store. Start-up puts a default record in the slot, publish swaps in a fresh copy,
 * and the stop empties the slot, after which publish refuses. Readers load the pointer atomically,
 * and the record they got stays alive and unchanged while they hold it. A load builds on the
 * current record, so members without a key survive it.
 */
#include "VideoKernelSettings.h"

#include "KernelSettingsReader.h"
#include "KernelSettingsWriter.h"
#include "ZSettingsManager.h"

#include <QVariant>

#include <atomic>
#include <tuple>

namespace {

// Written by the main thread only; read from every thread through the atomic operations.
std::shared_ptr<const VideoKernelSettings>& publishedSlot()
{
    // Every access has to go through std::atomic_load or std::atomic_store; a plain read or
    // assignment would race with the other threads.
    static std::shared_ptr<const VideoKernelSettings> slot;
    return slot;
}

// These five keys are used by both load and save, so one constant keeps the spelling equal; the
// keys that are only read are spelled out in load.
const QString kGpuEnabled = QStringLiteral("vvkernel/gpuEnabled");
const QString kGpuMode = QStringLiteral("vvkernel/gpuMode");
const QString kEnableCachePreview = QStringLiteral("vvkernel/enableCachePreview");
const QString kCachePreviewSize = QStringLiteral("vvkernel/cachePreviewSize");
const QString kCachePreviewJpegQuality = QStringLiteral("vvkernel/cachePreviewJpegQuality");

} // namespace

// Values the caller set beforehand are lost, because the current record is copied over them first.
// The fallback for a key is therefore the published value, not the built-in one: with a published
// cachePreviewSize of 2000, the reader is given 2000 as the default and not 1000.
void VideoKernelSettings::load(KernelSettingsReader& r)
{
    *this = *current();
    gpuEnabled = r.getBool(kGpuEnabled, gpuEnabled);
    gpuMode = r.getInt(kGpuMode, gpuMode);
    enableCachePreview = r.getBool(kEnableCachePreview, enableCachePreview);
    cachePreviewSize = r.getInt(kCachePreviewSize, cachePreviewSize);
    cachePreviewJpegQuality = r.getInt(kCachePreviewJpegQuality, cachePreviewJpegQuality);
    profile = r.getBool(QStringLiteral("vvkernel/profile"), profile);
    detailed_log = r.getBool(QStringLiteral("vvkernel/detailed_log"), detailed_log);
    DecodingThreads = r.getInt(QStringLiteral("vvkernel/DecodingThreads"), DecodingThreads);
    DirectPreview = r.getBool(QStringLiteral("vvkernel/DirectPreview"), DirectPreview);
    OnePboPerThread = r.getBool(QStringLiteral("vvkernel/OnePboPerThread"), OnePboPerThread);
    ForceAsyncEncoder = r.getBool(QStringLiteral("vvkernel/ForceAsyncEncoder"), ForceAsyncEncoder);
    ReadInEncodeThread = r.getBool(QStringLiteral("vvkernel/ReadInEncodeThread"), ReadInEncodeThread);
    SkipFrame = r.getBool(QStringLiteral("vvkernel/SkipFrame"), SkipFrame);
    Disable360Metadata = r.getBool(QStringLiteral("vvkernel/Disable360Metadata"), Disable360Metadata);
    DisableFastStart = r.getBool(QStringLiteral("vvkernel/DisableFastStart"), DisableFastStart);
}

void VideoKernelSettings::load(ZSettingsManager& store)
{
    // The adapter gives the store the reader interface, so both overloads share one list of keys.
    ZSRFromZSettingsManager reader(store);
    load(reader);
}

void VideoKernelSettings::save(KernelSettingsWriter& w) const
{
    w.setValue(kGpuEnabled, QVariant(gpuEnabled));
    w.setValue(kGpuMode, QVariant(gpuMode));
    w.setValue(kEnableCachePreview, QVariant(enableCachePreview));
    w.setValue(kCachePreviewSize, QVariant(cachePreviewSize));
    w.setValue(kCachePreviewJpegQuality, QVariant(cachePreviewJpegQuality));
}

bool VideoKernelSettings::operator==(const VideoKernelSettings& o) const
{
    // std::tie builds tuples of references, so no string is copied. A member added to the struct
    // must be added here too, or records that differ only in it compare equal.
    auto fields = [](const VideoKernelSettings& s) {
        return std::tie(s.gpuEnabled, s.gpuMode, s.enableCachePreview, s.cachePreviewSize,
                        s.cachePreviewJpegQuality, s.profile, s.detailed_log, s.DecodingThreads,
                        s.DirectPreview, s.OnePboPerThread, s.ForceAsyncEncoder,
                        s.ReadInEncodeThread, s.SkipFrame, s.Disable360Metadata,
                        s.DisableFastStart, s.defaultImagePath, s.softwareRasteriser);
    };
    return fields(*this) == fields(o);
}

std::shared_ptr<const VideoKernelSettings> globalVideoKernelSettings()
{
    return std::atomic_load(&publishedSlot());
}

std::shared_ptr<const VideoKernelSettings> VideoKernelSettings::current()
{
    // The pointer is loaded once and kept in a local, so a stop between the test and the return
    // cannot turn the result into null.
    if (auto published = globalVideoKernelSettings())
        return published;
    // Built once and shared by later callers, so the fallback costs one allocation however often
    // it is asked for.
    static const auto defaults = std::make_shared<const VideoKernelSettings>();
    return defaults;
}

bool VideoKernelSettings::publish(const VideoKernelSettings& settings)
{
    // The test and the store are two separate steps, which relies on a single thread writing the
    // slot.
    if (!globalVideoKernelSettings())
        return false;
    // A new object is made instead of editing the published one, since readers may still be using
    // that one.
    std::atomic_store(&publishedSlot(),
                      std::shared_ptr<const VideoKernelSettings>(std::make_shared<VideoKernelSettings>(settings)));
    return true;
}

bool loadVideoKernelSettings(ZSettingsManager& store)
{
    // While the kernel is stopped the store is still read, but the record is dropped and the
    // result is false.
    VideoKernelSettings settings;
    settings.load(store);
    return VideoKernelSettings::publish(settings);
}

void startVideoKernelSettings()
{
    // Stores without the test that publish makes: this is what fills the empty slot and lets later
    // publishes through.
    std::atomic_store(&publishedSlot(),
                      std::shared_ptr<const VideoKernelSettings>(std::make_shared<VideoKernelSettings>()));
}

void stopVideoKernelSettings()
{
    // The record itself is freed when the last reader lets go of its pointer.
    std::atomic_store(&publishedSlot(), std::shared_ptr<const VideoKernelSettings>());
}

bool isSoftwareRasteriser(const QString& glRenderer)
{
    // Matched as substrings in any letter case, because the renderer text usually carries more
    // than the name. An empty text matches none and counts as hardware.
    static const char* const names[] = {"llvmpipe", "softpipe", "swrast", "software rasterizer", "swiftshader"};
    for (const char* name : names)
        if (glRenderer.contains(QLatin1String(name), Qt::CaseInsensitive))
            return true;
    return false;
}
