#pragma once
// Options applied to every picture load of the process, and the load parameters built from
// them.

#include "ZPicFiles.h"

#include <QStringList>

class ImageLoadSettings
{
public:
    ImageLoadSettings();

    // Camera-raw decoding.
    bool rawUseCameraWhiteBalance = true;
    bool rawAutoBrightness = true;
    bool rawHalfSize = false;
    int rawHighlightMode = 0;
    float rawExposure = 1.0f;
    float rawAberrationRed = 1.0f;
    float rawAberrationBlue = 1.0f;
    float rawAdjustMaximumThreshold = 0.75f;

    // Extensions of the side files that may carry a picture's metadata, in search order.
    QStringList sideFileExtensions;
    // Whether the EXIF orientation and camera data of a picture are read at all.
    bool readExif = true;
};

// The picture layer's default load parameters with the raw options of the process-wide
// settings (the layer's own defaults when the image library is not started).
void defaultLoadParams(zpic::LoadParams& params);
