// Colour models and relative exposures of the pictures.

#include "document/PanoDef.h"

#include <algorithm>
#include <cmath>

// Gives every existing model the initial anchor type, so the array must be sized beforehand.
void PanoDef::InitColorModels(bool)
{
    for (ColorTrf& model : colors)
        model.setType(initialAnchors);
}

void PanoDef::UpdateColorData()
{
    const int n = pictures.size();
    if (colors.isEmpty()) {
        colors.resize(n);
        InitColorModels(false);
        if ((autoSteps & AutoColor) && colorEqMode == 0)
            colorEqMode = 1;
    }

    // Relative exposure is ISO/100 * time / aperture². One picture lacking time or aperture
    // disables HDR for the whole set.
    exposureFactors.clear();
    exposureFactors.reserve(n);
    hdrAvailable = true;
    float smallest = 1e10f;
    float largest = -1e10f;
    for (const QPointer<ImageDef>& picture : pictures) {
        const double time = picture ? picture->info.speed : 0.0;
        const double aperture = picture ? picture->info.aperture : 0.0;
        if (time == 0.0 || aperture == 0.0) {
            hdrAvailable = false;
            continue;
        }
        const float iso = picture->info.iso != 0 ? float(picture->info.iso) / 100.0f : 1.0f;
        const float value = iso * float(time) / (float(aperture) * float(aperture));
        exposureFactors.append(value);
        smallest = std::min(smallest, value);
        largest = std::max(largest, value);
    }
    if (hdrAvailable && n > 0) {
        // Dividing by the geometric mean of the extremes centres the factors on 1: 0.01 and 0.04
        // become 0.5 and 2.
        const float scale = 1.0f / std::sqrt(smallest * largest);
        for (float& value : exposureFactors)
            value *= scale;
    } else if (!hdrAvailable) {
        // Skipped pictures left the list short; refilling it to n entries makes it match the
        // picture indices again, as the loop below needs.
        exposureFactors.fill(1.0f, n);
    }

    const int models = std::min(n, colors.size());
    // Mode 2 is the one that feeds the Exif exposures to the models; in other modes the factor is
    // neutral.
    for (int i = 0; i < models; ++i)
        colors[i].dTExif = colorEqMode == 2 ? exposureFactors.at(i) : 1.0f;
}
