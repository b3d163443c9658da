#pragma once
// The video kernel's process-wide settings (keys "vvkernel/..."), read by the jobs, the GPU
// renderer, the decoder and encoder threads and the preview.
//
// The process-wide record is immutable once published: the start-up, a settings load and the
// settings pages publish a whole new record through an atomic shared pointer, so a reader on any
// thread sees either the old or the new record, never a half-written one. A reader keeps the
// pointer it got for as long as it needs consistent values.

#include <QString>

#include <memory>

class KernelSettingsReader;
class KernelSettingsWriter;
class ZSettingsManager;

struct VideoKernelSettings
{
    bool gpuEnabled = true;              // render and preview on the GPU
    int gpuMode = 1;                     // the jobs' renderers: 1 synchronous, 0 asynchronous
    bool enableCachePreview = false;     // preview frame cache on
    int cachePreviewSize = 1000;         // preview cache size in MiB
    int cachePreviewJpegQuality = 11;    // quality level of the preview cache's JPEG pictures
    bool profile = false;                // the application switches its profiler on
    bool detailed_log = false;           // per-stage detail in the rendering report
    int DecodingThreads = 1;             // decoder threads of a GPU renderer
    bool DirectPreview = false;          // direct preview mode
    bool OnePboPerThread = true;         // one upload group per decoder thread
    bool ForceAsyncEncoder = false;      // asynchronous encoder whatever the mode
    bool ReadInEncodeThread = false;     // the encoder thread reads the frame buffer itself
    bool SkipFrame = false;              // decoders skip the frames the output rate drops
    bool Disable360Metadata = false;     // no spherical-video metadata in rendered files
    bool DisableFastStart = false;       // no fast-start rewrite of rendered files
    // The picture shown where the kernel has none of its own ("UI:zvvp.png" once the application
    // has started); set at run time only, never read from or written to the store.
    QString defaultImagePath;
    // The start-up found only a software rasteriser behind OpenGL (isSoftwareRasteriser): a
    // render then takes the CPU path, which is the faster one on such a machine, except for a
    // one-video project, which has no CPU path. Set at run time only, like the picture above.
    bool softwareRasteriser = false;

    // Starts from the process-wide record's values, then reads the fifteen keys, each with the
    // member's current value as the default (the default picture is kept as published).
    void load(KernelSettingsReader& reader);
    void load(ZSettingsManager& store);
    // Writes "vvkernel/gpuEnabled", "vvkernel/gpuMode", "vvkernel/enableCachePreview",
    // "vvkernel/cachePreviewSize" and "vvkernel/cachePreviewJpegQuality", in that order; the
    // other ten keys are only read.
    void save(KernelSettingsWriter& writer) const;

    bool operator==(const VideoKernelSettings& other) const;
    bool operator!=(const VideoKernelSettings& other) const { return !(*this == other); }

    // The published record; the defaults while the video kernel is not started. Never null.
    static std::shared_ptr<const VideoKernelSettings> current();
    // Publishes a copy of the record as the process-wide one; false (nothing published) while
    // the video kernel is not started.
    static bool publish(const VideoKernelSettings& settings);
};

// True for the GL_RENDERER string of a software rasteriser (Mesa's llvmpipe, softpipe and
// swrast, and the like): OpenGL drawn by the processor rather than by a graphics card.
bool isSoftwareRasteriser(const QString& glRenderer);

// The published record itself: null before initVideoKernel and after stopVideoKernel.
std::shared_ptr<const VideoKernelSettings> globalVideoKernelSettings();
// Loads a record from the store (VideoKernelSettings::load) and publishes it.
bool loadVideoKernelSettings(ZSettingsManager& store);

// Start-up and shut-down of the published record, called by the video kernel's start-up.
void startVideoKernelSettings();
void stopVideoKernelSettings();
