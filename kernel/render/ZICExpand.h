#pragma once
// Joint bilateral up-sampling of a value map computed on a reduced copy of a picture.
//
// Every full-resolution output value is the normalised weighted mean of the solution over a
// 5 x 5 window of the reduced grid (clipped at its borders), each place weighted by its spatial
// distance and by how closely the reduced picture's colour there matches the full picture's
// colour at the output pixel, so the map's edges follow the picture's edges.

#include <array>

class ZImage;
class ZImageCached;

// Returns a new grey picture (the caller owns it) of the guide's size in the solution's sample
// type.
//  guide:       the full-resolution RGBA picture (W x H);
//  solution:    the grey value map (w x h);
//  coarseGuide: the reduced picture the solution was computed on (w x h, the guide's layout and
//               sample type);
//  relative:    float guides only: compare colours by their ratio instead of their difference.
// Transparent guide pixels, and pixels whose window is transparent in the coarse guide, get 0.
// Throws ZException "Invalid Bitmap" for a guide that is not RGBA, a coarse guide of another
// layout or a solution that is not grey (in that order), "Invalid Parameter" for a solution
// sized unlike the coarse guide or a coarse guide of another sample type, and the first error
// of the computation; nothing is returned then.
ZImageCached* upsampleSolution(ZImageCached& guide, const ZImage& solution, const ZImage& coarseGuide, bool relative);

namespace ZICExpand {

// Spatial weights K(dx, dy) of the window, row dy + 2, column dx + 2 (integers over 571).
extern const double spatialKernel[5][5];

// Colour weights R(i), i = -2000 .. 2000 at entry i + 2000: the normal density of standard
// deviation 0.1 at i / 1000, rounded to six significant digits.
const std::array<double, 4001>& rangeTable();

// Range index of one channel for the guide sample a and the coarse sample b, value scale V
// (255, 65535, 1; 0 compares by ratio), limited to -2000 .. 2000.
int rangeIndex(int a, int b, float V);
int rangeIndex(float a, float b, float V);

} // namespace ZICExpand
