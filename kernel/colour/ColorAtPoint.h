#pragma once
// The averaged colour of a float RGBA picture around one pixel.

class ZImage;

// R, G and B summed over the 3 x 3 pixels around (x, y), whatever their alpha, and divided by
// the number of those pixels whose alpha is above 0. False when the picture has no pixels, when
// the block does not fit inside it (1 <= x <= width - 2, same for y) or when the centre pixel is
// transparent; the outputs are then meaningless.
bool colorAtPoint(const ZImage& image, int x, int y, float& R, float& G, float& B);
