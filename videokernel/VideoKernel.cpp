#include "VideoKernel.h"

#include "project/PanoVideoDatas.h"

PanoVideoDatas* globalPanoVideoDatas = nullptr;

namespace {

QString& versionText()
{
    static QString text;
    return text;
}

InputVideosInspector& inspector()
{
    static InputVideosInspector f;
    return f;
}

} // namespace

void initVideoKernel(const QString& version)
{
    versionText() = version;
    if (!globalPanoVideoDatas)
        globalPanoVideoDatas = new PanoVideoDatas;
}

void stopVideoKernel()
{
    delete globalPanoVideoDatas;
    globalPanoVideoDatas = nullptr;
}

QString videoKernelVersion()
{
    // Before start-up (or when none was given) the library's own version stands in, so that a
    // saved project never reads as one of the oldest files.
    const QString& text = versionText();
    return text.isEmpty() ? QStringLiteral(ZEVRA_VERSION_TEXT) : text;
}

void setInputVideosInspector(InputVideosInspector f)
{
    inspector() = std::move(f);
}

bool inspectInputVideos(const QStringList& paths)
{
    if (paths.size() != 6 || !inspector())
        return false;
    return inspector()(paths);
}

double rollingShutterRatio(double fps, int width)
{
    switch (width) {
    case 2704:
        return fps < 29.96 ? 0.75 : 0.9615;
    case 1920:
        if (fps < 24.99) return 0.9536;
        if (fps < 29.96) return 0.75;
        if (fps < 47.94) return 0.9615;
        if (fps < 49.99) return 0.6993;
        if (fps < 59.93) return 0.7292;
        if (fps < 71.92) return 0.8741;
        if (fps < 74.99) return 0.8126;
        if (fps < 79.99) return 0.8422;
        return 0.8902;
    case 1280:
        if (fps < 29.96) return 0.8005;
        if (fps < 49.99) return 0.9596;
        if (fps < 59.93) return 0.7792;
        if (fps < 89.99) return 0.9419;
        if (fps < 99.99) return 0.7117;
        if (fps < 119.87) return 0.7905;
        return 0.9091;
    default:
        return 0.0;
    }
}
