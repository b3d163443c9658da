/*
 * Builds the load parameters in two layers, library defaults first and the process-wide raw
 * options over them.
 */
#include "ImageLoadOptions.h"

#include "ZImageLibrary.h"

ImageLoadSettings::ImageLoadSettings()
    : sideFileExtensions({QStringLiteral(".THM"), QStringLiteral(".XMP")})
{
}

void defaultLoadParams(zpic::LoadParams& params)
{
    // Has to run first, because it would otherwise overwrite the options copied below.
    zpic::getDefaultLoadParams(params);
    const ImageLoadSettings* settings = imageIOContext().loadSettings;
    if (!settings)
        return;
    params.raw.useCameraWhiteBalance = settings->rawUseCameraWhiteBalance ? 1 : 0;
    params.raw.autoBrightness = settings->rawAutoBrightness ? 1 : 0;
    params.raw.halfSize = settings->rawHalfSize ? 1 : 0;
    // Narrowed to eight bits, so the mode must lie in 0 to 255; 256 would become 0.
    params.raw.highlightMode = uint8_t(settings->rawHighlightMode);
    params.raw.exposure = settings->rawExposure;
    params.raw.aberrationRed = settings->rawAberrationRed;
    params.raw.aberrationBlue = settings->rawAberrationBlue;
    params.raw.adjustMaximumThreshold = settings->rawAdjustMaximumThreshold;
}
