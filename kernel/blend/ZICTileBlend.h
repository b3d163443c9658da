#pragma once
// Blends of warped tiles held in memory (the float RGBA tiles `image2` of render pieces) into
// one picture. Every tile rectangle must lie inside the target and `image2` must have the
// rectangle's size and the target's sample type: otherwise ZException "Invalid Parameter"
// before anything is written. Memory that cannot be had: "Not enough memory".

#include "render/RenderPiece.h"

class ZImage;

// True for a non-empty picture of 32-bit float RGBA samples, the layout the tiles and the
// preview's panorama pictures use.
bool isFloatRgba(const ZImage& image);

// Every covered pixel of the float RGBA accumulator becomes the alpha-weighted mean of the
// covering tiles' colours (plus what it held), with alpha 1; a pixel whose summed alpha is 0
// keeps its content. Parallel regions "Blend_LinearBlend".
void accumulateWeighted(const RenderPieceTiles& tiles, ZImage& accumulator);

// Every pixel that some tile covers with alpha > 0 takes the colour of the last such tile,
// with alpha 1; the other pixels keep their content.
void overlayTiles(const RenderPieceTiles& tiles, ZImage& output);

// Two-band blend: the tiles' Gaussian low-pass parts (kernel 31, sigma 5, zero outside each
// tile) are averaged by alpha, their details by a softened map of the tiles holding the largest
// alpha. Every output pixel is written; pixels no tile covers become (0, 0, 0, 0).
void blendTilesTwoBand(const RenderPieceTiles& tiles, ZImage& output);

// Multiband blend of cached copies of the tiles (weights: their alpha as 8 bits) into a cached
// copy of the output, with the automatic level count lowered by 2 and no wrap or pole rules,
// then copied back with alpha limited to the sample range. The tiles are not changed.
// levelsUsed, when given, receives the level count of the blend.
void blendTilesMultiband(const RenderPieceTiles& tiles, ZImage& output, int* levelsUsed = nullptr);
