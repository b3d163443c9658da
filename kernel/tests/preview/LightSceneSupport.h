#pragma once
// A scene of linear light over the sphere, and 8-bit pictures of it as a camera with a known
// colour model records them: the value the model's gain and linearisation take back to the
// scene light. For the colour-equalisation tests and benchmarks.

#include "camera/Camera.h"
#include "colour/ColorTrf.h"
#include "ZImage.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace lightscene {

inline void sceneLight(double lon, double lat, float out[3])
{
    out[0] = float(0.12 * (1.0 + 0.35 * std::sin(2.0 * lon + 0.3) * std::cos(lat) + 0.2 * std::sin(3.0 * lat)));
    out[1] = float(0.11 * (1.0 + 0.30 * std::cos(1.5 * lon) + 0.25 * std::sin(2.0 * lat + 0.5)));
    out[2] = float(0.10 * (1.0 + 0.30 * std::sin(lon - 0.7) + 0.20 * std::cos(2.5 * lat)));
}

// Fills the first w x h pixels of an 8-bit RGB image with the scene seen through the camera and
// the true colour model.
inline void recordScene(const Camera& c, const ColorTrf& truth, int w, int h, ZImage& image)
{
    const double rn = std::sqrt(c.cx * c.cx + c.cy * c.cy);
    for (int y = 0; y < h; ++y) {
        uint8_t* row = image.line(y);
        for (int x = 0; x < w; ++x) {
            double lon, lat;
            c.imageToSphere(x, y, lon, lat);
            float rgb[3];
            sceneLight(lon, lat, rgb);
            truth.fromLinear(rgb[0], rgb[1], rgb[2]);
            const double dx = x - c.cx, dy = y - c.cy;
            float gain[3];
            truth.pixelGain(gain, float(double(x) / w - 0.5), float(double(y) / h - 0.5),
                            float((dx * dx + dy * dy) / (rn * rn)));
            for (int k = 0; k < 3; ++k) {
                const float v = std::round(rgb[k] / gain[k] * 255.0f);
                row[3 * x + k] = uint8_t(std::min(255.0f, std::max(0.0f, v)));
            }
        }
    }
}

} // namespace lightscene
