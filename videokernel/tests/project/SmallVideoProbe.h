#pragma once
// A stand-in for the video probe in tests of project documents: every existing file reads as a
// ten-second clip of 300 frames at 30 fps, of the given size; a missing file cannot be read.
#include "decode/ZVideoDecoderPipeline.h"

#include <QFileInfo>
#include <QString>

inline VideoFileInfo smallVideoInfo(const QString& path, int width = 64, int height = 32)
{
    VideoFileInfo i;
    if (!QFileInfo(path).isFile())
        return i;
    i.frameRate = 30.0;
    i.width = width;
    i.height = height;
    i.frameCount = 300;
    i.duration = 10000;
    return i;
}
