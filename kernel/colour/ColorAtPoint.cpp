/*
 * Averages the colour of a 3 x 3 block of float RGBA pixels, walking it column by column and
 * giving up when the centre is fully transparent.
 */
#include "colour/ColorAtPoint.h"

#include "ZImage.h"

bool colorAtPoint(const ZImage& image, int x, int y, float& R, float& G, float& B)
{
    if (image.isEmpty() || image.componentsPerPixel() != 4 || image.bitsPerComponent() != 32)
        return false;
    if (x < 1 || x > image.width() - 2 || y < 1 || y > image.height() - 2)
        return false;
    R = G = B = 0.0f;
    int n = 0;
    const int pixelBytes = image.bytesPerPixel();
    for (int dx = -1; dx <= 1; ++dx) {
        for (int dy = -1; dy <= 1; ++dy) {
            const float* p = reinterpret_cast<const float*>(
                image.line(y + dy) + std::size_t(x + dx) * std::size_t(pixelBytes));
            R += p[0];
            G += p[1];
            B += p[2];
            if (p[3] > 0.0f)
                ++n;
            if (dx == 0 && dy == 0 && p[3] == 0.0f)
                return false;
        }
    }
    // Reachable when the centre alpha is negative or NaN and no neighbour is above 0; it prevents
    // a division by zero below.
    if (n == 0)
        return false;
    R /= float(n);
    G /= float(n);
    B /= float(n);
    return true;
}
