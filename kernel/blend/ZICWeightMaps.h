#pragma once
// Operations on the 8-bit weight maps of the warped pieces, the row query of the blenders and
// the alpha masks of a cached picture. Free functions, no state between calls, no progress.
//
// A piece of an output W wide lies on output columns x .. x + w - 1, the columns from W on
// continuing at column 0; its row r lies on output row y + r. Every operation that takes a
// piece list checks it first (0 <= x < W, width at most W, weight maps at least the size of
// their images, one sample type) and throws ZException "Invalid Parameter" before any row.

#include "render/RenderBuffers.h"

#include <QVector>

class ZImageCached;

// The pieces whose rows y .. y + height - 1 contain `row`, in list order.
RenderBuffersList PiecesAtRow(const RenderBuffersList& pieces, int row);

// Rescales at every output pixel the weights of the covering pieces to shares of 255:
// trunc((w + 1e-10) / S x 255 + 0.5) with S the single-precision sum of w + 1e-10 over the
// covering pieces; 0 where a piece does not cover. Nothing for an empty list, a first piece
// without weight map or a sample size other than 8, 16 or 32.
void NormalizeWeights(const RenderBuffersList& pieces, int width, int height);

// Winner takes all at every output pixel: the last covering piece with the largest weight
// (when it is at least 1; the first covering piece when all are 0) gets 255, the others 0.
// Same conditions as NormalizeWeights.
void BinarizeWeights(const RenderBuffersList& pieces, int width, int height);

// Alpha of an RGBA picture from single-channel float masks at least its size: replaced by
// maximum x m1 x m2 ... where alpha is not 0 (ReplaceAlpha), or multiplied by the masks
// (CombineAlpha); integer samples are clamped to their range and truncated. Any sample size
// other than 8, 16 or 32 does nothing.
void ApplyAlphaMasks(ZImageCached& image, const QVector<ZImageCached*>& masks, bool replace);
void ReplaceAlpha(ZImageCached& image, const QVector<ZImageCached*>& masks, float maximum);
void CombineAlpha(ZImageCached& image, const QVector<ZImageCached*>& masks);

// Number of equal column strips of the output so that no strip of any row is met by more pieces
// than the pool's budget (its block count, halved with weight maps, minus the thread count):
// per row the first strip count that fits, or the one after which more strips stop helping;
// the largest over the rows. At least 1; 1 for an empty list.
int ColumnStripCount(const RenderBuffersList& pieces, int width, int height);
