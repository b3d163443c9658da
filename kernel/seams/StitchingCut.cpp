/*
 * Decides which piece shows at every pixel of the reduced cut grid and carries the result into the
 * pieces' full-size weights. run() picks the sample type from the first piece; minimizePieces()
 * then installs the accessors, builds the edge maps, registers the pieces as labels, runs the
 * minimiser and writes back. Labels, rectangles, owner maps and priorities are parallel lists
 * indexed by piece order, so registration has to follow that order. The accessors take points in
 * cut-grid coordinates, and with a wrap width they also find a label one turn to the left or
 * right.
 */
#include "seams/StitchingCut.h"

#include "KernelContext.h"
#include "ZException.h"
#include "blend/ZICPieceRows.h"
#include "render/ZICRemap.h"
#include "ZImage.h"
#include "cached/ZImageCached.h"
#include "ZOmp.h"
#include "render/ZRemaper.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

// The edge distance cap follows the scale but stays at 10 or more: a scale of 1 gives 200, while
// 0.02 would give 4 and is raised to 10. The minimiser divides by this cap.
StitchingCut::StitchingCut(RenderBuffersList* pieces, int wrapWidth, int splitMax, const std::atomic<bool>* abortFlag,
                           QMutex* context, float distanceScale)
    : ZICRenderAlgorithm(abortFlag, context),
      edgeDistanceCap(std::max(10.0f, 200.0f * distanceScale)),
      neighbourOffsets({QPoint(1, 0), QPoint(0, 1), QPoint(-1, 0), QPoint(0, -1)}),
      wrapWidth(wrapWidth),
      splitMax(splitMax),
      distanceScale(distanceScale),
      pieces(pieces)
{
}

// The maps belong to this object, except an owner map that writeBack() handed to a piece; its
// entry is null by then and deleting null does nothing.
StitchingCut::~StitchingCut()
{
    for (ZImageCached* map : ownerMaps)
        delete map;
    for (ZImageCached* map : edgeMaps)
        delete map;
}

int StitchingCut::nbSteps()
{
    // With 3 pieces and 2 cycles this is 3 * 3 + 1 = 10: 6 expansion moves, 1 step after the
    // minimisation and 3 write-backs.
    return (cycleCount + 1) * (pieces ? pieces->size() : 0) + 1;
}

void StitchingCut::run()
{
    if (!pieces || pieces->isEmpty())
        return;
    // The first piece's depth is applied to all pieces, so they must share one sample format.
    // sampleRange is the divisor that brings colour differences of each format to a common scale
    // in the seam cost.
    switch (pieces->first()->colourImage->bitsPerComponent) {
    case 8:
        sampleRange = 255;
        minimizePieces<uint8_t>();
        break;
    case 16:
        sampleRange = 65535;
        minimizePieces<uint16_t>();
        break;
    case 32:
        sampleRange = 1;
        minimizePieces<float>();
        break;
    default:
        break;
    }
}

template <typename T>
void StitchingCut::minimizePieces()
{
    // The pointers must be set before any label is added, because addLabel() already calls
    // isInvalid and ownerAt through them.
    if (wrapWidth != 0) {
        isInvalid = &StitchingCut::isInvalidWrap<T>;
        colourAt = &StitchingCut::colourAtWrap;
        ownerAt = &StitchingCut::ownerAtWrap;
        edgeAt = &StitchingCut::edgeAtWrap;
        setOwner = &StitchingCut::setOwnerWrap;
    } else {
        isInvalid = &StitchingCut::isInvalidPlain<T>;
        colourAt = &StitchingCut::colourAtPlain;
        ownerAt = &StitchingCut::ownerAtPlain;
        edgeAt = &StitchingCut::edgeAtPlain;
        setOwner = &StitchingCut::setOwnerPlain;
    }

    const RenderBuffersList list = *pieces;
    QVector<ZImageCached*> reducedImages;
    QVector<QRect> rects;
    for (RenderBuffers* piece : list) {
        ZImageCached* reduced = piece->previewImage;
        if (!reduced)
            Z_THROW(QStringLiteral("Invalid Parameter"));
        reducedImages.append(reduced);
        rects.append(QRect(piece->previewX, piece->previewY, reduced->width, reduced->height));
    }
    // The edge maps do not depend on one another: several labels at a time, as many as the
    // most pictures meeting in one place (the render's memory pool holds that many at once).
    int meeting = 1;
    // The count per picture includes itself and is an upper bound: in a row A, B, C where B
    // touches both others, B gives 3 although A and C may not meet.
    for (int i = 0; i < rects.size(); ++i) {
        int n = 1;
        for (int j = 0; j < rects.size(); ++j) {
            if (j == i)
                continue;
            bool overlaps = rects[i].intersects(rects[j]);
            if (!overlaps && wrapWidth != 0)
                overlaps = rects[j].translated(wrapWidth, 0).intersects(rects[i])
                           || rects[j].translated(-wrapWidth, 0).intersects(rects[i]);
            n += overlaps ? 1 : 0;
        }
        meeting = std::max(meeting, n);
    }
    // Built ahead of the labels, so that addLabel() finds an entry for its index and does not
    // build the map again.
    addEdgesMaps(reducedImages, meeting);
    for (RenderBuffers* piece : list) {
        ZImageCached* reduced = piece->previewImage;
        addLabel(reduced, piece->previewX, piece->previewX + reduced->width - 1, piece->previewY,
                 piece->previewY + reduced->height - 1);
        labelPriorities.append(piece->rangeFactor);
    }

    // Float colours are compared as logarithms, so a seam cost depends on ratios: 0.5 against 1.0
    // differs by 0.693, just as 0.05 against 0.1 does. The fourth sample is left alone, so
    // validity tests give the same answer before and after.
    const bool floats = std::is_same<T, float>::value;
    if (floats)
        logColours(true);
    if (splitMax < 2)
        minimize();
    else
        minimizeMT();
    if (floats)
        logColours(false);

    // An abort leaves the weights unmultiplied, but the float colours have already been converted
    // back above.
    if (!progress())
        return;
    for (int i = 0; i < list.size(); ++i) {
        writeBack(i);
        if (!progress())
            return;
    }
}

// Registers the next label and lets it claim the valid pixels that no earlier label shows. Only
// the value 255 is written, so the new owner map has to start as zeros. labelCount grows last;
// until then n is the index of the label being added.
void StitchingCut::addLabel(ZImageCached* colourImage, int x0, int x1, int y0, int y1)
{
    const int n = labelCount;
    const int w = colourImage->width;
    const int h = colourImage->height;
    colourImages.append(colourImage);
    colourHeaders.append(&colourImage->Header());
    auto* owner = new ZImageCached(w, h, 2, 8);
    ownerMaps.append(owner);
    ownerMapHeaders.append(&owner->Header());
    labelRects.append(QRect(QPoint(x0, y0), QPoint(x1, y1)));
    if (edgeMaps.size() <= n)
        addEdgesMap(colourImage);
    overlapLists.append(QVector<int>());
    maxLabelWidth = std::max(maxLabelWidth, x1 - x0 + 1);
    maxLabelHeight = std::max(maxLabelHeight, y1 - y0 + 1);

    const QRect rect = labelRects[n];
    // Overlap is recorded in both lists, since either label may be the one being expanded. With a
    // wrap width of 1000, a label at 0..99 meets one at 950..1049 because its copy shifted by 1000
    // covers 1000..1099.
    for (int i = 0; i < n; ++i) {
        const QRect& other = labelRects[i];
        bool overlaps = other.intersects(rect);
        if (!overlaps && wrapWidth != 0)
            overlaps = other.translated(wrapWidth, 0).intersects(rect)
                       || other.translated(-wrapWidth, 0).intersects(rect);
        if (overlaps) {
            overlapLists[i].append(n);
            overlapLists[n].append(i);
        }
    }

    // The locks are taken once around the parallel loop: this map for writing, the picture and the
    // overlapping maps for reading. Each row writes its own line only.
    owner->LockImage(true);
    colourImage->LockImage(false);
    for (int i : overlapLists[n])
        ownerMaps[i]->LockImage(false);
    ZImage& ownerHeader = owner->Header();
    // An exception must not leave an OpenMP region, so it is held here until the locks are
    // released, then thrown again.
    ZOmpErrorCapture errors("addLabel");
#pragma omp parallel for schedule(static) num_threads(std::max(1, std::min(coreThreads, h / 16 + 1)))
    for (int r = 0; r < h; ++r)
        errors.run([&] {
            uint8_t* line = ownerHeader.line(r);
            for (int c = 0; c < w; ++c) {
                const QPoint p(x0 + c, y0 + r);
                if ((this->*isInvalid)(n, p))
                    continue;
                int l = n;
                currentLabel(l, p);
                if (l == -1)
                    line[c] = 255;
            }
        });
    if (errors.failed()) {
        for (int i : overlapLists[n])
            ownerMaps[i]->UnlockImage();
        colourImage->UnlockImage();
        owner->UnlockImage();
        errors.rethrow();
    }
    for (int i : overlapLists[n])
        ownerMaps[i]->UnlockImage();
    colourImage->UnlockImage();
    owner->UnlockImage();
    ++labelCount;
}

// Here label is both the starting point and the answer. The order of the overlap list decides if
// several neighbours show at p, and a result of -1 means that nobody does; the minimiser keeps
// such cells out of its graph.
void StitchingCut::currentLabel(int& label, QPoint p)
{
    if ((this->*ownerAt)(label, p) == 255)
        return;
    for (int other : overlapLists[label]) {
        if ((this->*ownerAt)(other, p) != 0) {
            label = other;
            return;
        }
    }
    label = -1;
}

// Distance is the sum of the horizontal and vertical offsets, and the radius itself is outside.
// Near a point with code 3 every label but 2 is forbidden; near code -3 only label 2 is. A code of
// 0 forbids no real label.
bool StitchingCut::constraintForbids(int label, double px, double py) const
{
    const float radius = 100.0f * distanceScale;
    for (const ConstraintPoint& point : constraintPoints) {
        const double d = std::fabs(point.x - px) + std::fabs(point.y - py);
        if (d < radius) {
            const int n = point.code;
            if ((n > 0 && label != n - 1) || (n <= 0 && label == -n - 1))
                return true;
        }
    }
    return false;
}

template <typename T>
bool StitchingCut::isInvalidPlain(int label, QPoint p)
{
    // The rectangle test comes first because the row and column computed below are valid only
    // inside it. A fourth sample of zero marks a hole in the picture.
    const QRect& rect = labelRects[label];
    if (!rect.contains(p))
        return true;
    const ZImage& img = *colourHeaders[label];
    const T* pixel = reinterpret_cast<const T*>(img.line(p.y() - rect.top()) + (p.x() - rect.left()) * img.bytesPerPixel());
    if (pixel[3] == T(0))
        return true;
    return constraintForbids(label, p.x(), p.y());
}

// Moves p to where the label stores it, trying the position as given, then one turn right, then
// one turn left. With a wrap width of 1000 and a label at 950..1049, x = 20 becomes 1020. On
// failure p is unchanged.
bool StitchingCut::wrapped(int label, QPoint& p) const
{
    const QRect& rect = labelRects[label];
    if (rect.contains(p))
        return true;
    const QPoint right(p.x() + wrapWidth, p.y());
    if (rect.contains(right)) {
        p = right;
        return true;
    }
    const QPoint left(p.x() - wrapWidth, p.y());
    if (rect.contains(left)) {
        p = left;
        return true;
    }
    return false;
}

template <typename T>
bool StitchingCut::isInvalidWrap(int label, QPoint p)
{
    QPoint q = p;
    if (!wrapped(label, q))
        return true;
    const QRect& rect = labelRects[label];
    const ZImage& img = *colourHeaders[label];
    const T* pixel = reinterpret_cast<const T*>(img.line(q.y() - rect.top()) + (q.x() - rect.left()) * img.bytesPerPixel());
    if (pixel[3] == T(0))
        return true;
    // Constraints are tested at the position on the first turn, not at the label's stored position
    // q: x = 1020 with a wrap width of 1000 is tested as 20.
    const double px = p.x() < wrapWidth ? p.x() : p.x() - wrapWidth;
    return constraintForbids(label, px, p.y());
}

// There is no bounds check here: callers must first have found the point valid for this label.
const uint8_t* StitchingCut::colourAtPlain(int label, QPoint p)
{
    const QRect& rect = labelRects[label];
    const ZImage& img = *colourHeaders[label];
    return img.line(p.y() - rect.top()) + (p.x() - rect.left()) * img.bytesPerPixel();
}

const uint8_t* StitchingCut::colourAtWrap(int label, QPoint p)
{
    if (!wrapped(label, p))
        return nullptr;
    return colourAtPlain(label, p);
}

uint8_t StitchingCut::ownerAtPlain(int label, QPoint p)
{
    const QRect& rect = labelRects[label];
    // Points outside count as not shown, which lets the minimiser probe the one-pixel ring around
    // a label.
    if (!rect.contains(p))
        return 0;
    return ownerMapHeaders[label]->line(p.y() - rect.top())[p.x() - rect.left()];
}

uint8_t StitchingCut::ownerAtWrap(int label, QPoint p)
{
    if (!wrapped(label, p))
        return 0;
    const QRect& rect = labelRects[label];
    return ownerMapHeaders[label]->line(p.y() - rect.top())[p.x() - rect.left()];
}

uint8_t StitchingCut::edgeAtPlain(int label, QPoint p)
{
    const QRect& rect = labelRects[label];
    if (!rect.contains(p))
        return 0;
    return edgeMapHeaders[label]->line(p.y() - rect.top())[p.x() - rect.left()];
}

uint8_t StitchingCut::edgeAtWrap(int label, QPoint p)
{
    if (!wrapped(label, p))
        return 0;
    const QRect& rect = labelRects[label];
    return edgeMapHeaders[label]->line(p.y() - rect.top())[p.x() - rect.left()];
}

// The point must lie inside the label's rectangle; nothing here checks it.
void StitchingCut::setOwnerPlain(int label, QPoint p, uint8_t value)
{
    const QRect& rect = labelRects[label];
    ownerMapHeaders[label]->line(p.y() - rect.top())[p.x() - rect.left()] = value;
}

void StitchingCut::setOwnerWrap(int label, QPoint p, uint8_t value)
{
    if (!wrapped(label, p))
        return;
    setOwnerPlain(label, p, value);
}

void StitchingCut::logColours(bool forward)
{
    for (RenderBuffers* piece : *pieces) {
        ZImageCached* image = piece->previewImage;
        ZImage& img = image->LockImage(true);
        const int w = img.width();
        const int h = img.height();
#pragma omp parallel for schedule(static) num_threads(zic::regionThreads())
        for (int y = 0; y < h; ++y) {
            float* row = reinterpret_cast<float*>(img.line(y));
            for (int x = 0; x < w; ++x) {
                float* px = row + 4 * x;
                for (int c = 0; c < 3; ++c) {
                    if (forward) {
                        float v = px[c];
                        // The floor keeps the logarithm finite for zero and negative samples. Such
                        // samples come back from the exponential as about 1e-5.
                        if (double(v) < 1e-5)
                            v = 1e-5f;
                        px[c] = std::log(v);
                    } else {
                        px[c] = std::exp(px[c]);
                    }
                }
            }
        }
        image->UnlockImage();
    }
}

void StitchingCut::writeBack(int index)
{
    RenderBuffers* piece = (*pieces)[index];
    const int R = piece->previewFactor;
    const int W = piece->colourImage->width;
    const int H = piece->colourImage->height;
    ZImageCached* owner = ownerMaps[index];
    const int w = owner->width;
    const int h = owner->height;

    std::unique_ptr<ZImageCached> mask;
    if (R <= 1) {
        // At full resolution the owner map itself serves as the mask. Clearing the list entry
        // moves ownership, so that the destructor does not delete it a second time.
        mask.reset(owner);
        ownerMaps[index] = nullptr;
    } else {
        mask.reset(new ZImageCached(W, H, 2, 8));
        float ox = 0.0f, oy = 0.0f, sx = 1.0f, sy = 1.0f;
        // Sizes of 2 or less keep the identity mapping, which also avoids dividing by zero. For R
        // = 4, x = 10, W = 101 and w = 26, ox is 2 / 400 = 0.005 and sx is 100 / 100 = 1.
        if (W > 2 && H > 2 && w > 2 && h > 2) {
            const float fr = float(R);
            ox = float(piece->x % R) / (float(W - 1) * fr);
            oy = float(piece->y % R) / (float(H - 1) * fr);
            sx = float(W - 1) / (float(w - 1) * fr);
            sy = float(H - 1) / (float(h - 1) * fr);
        }
        ResizeExtRemaper remaper(ox, oy, sx, sy);
        ZICRemap remap(mask.get(), owner, &remaper);
        remap.run();
    }

    ZImageCached* weight = piece->weightImage;
    // A piece without a weight takes the mask as its weight and owns it from here on.
    if (!weight) {
        piece->weightImage = mask.release();
        return;
    }
    const int rows = weight->height;
    const int cols = weight->width;
    ZImageCached* m = mask.get();
    ZOmpErrorCapture errors("minimize");
#pragma omp parallel for schedule(static) num_threads(zic::regionThreads())
    for (int y = 0; y < rows; ++y) {
        errors.run([&] {
            zic::LockedLine wl(*weight, y, true);
            zic::LockedLine ml(*m, y, false);
            uint8_t* wr = wl.data();
            const uint8_t* mr = ml.data();
            for (int x = 0; x < cols; ++x) {
                // A mask of 255 keeps the weight and 0 clears it: 128 * 255 = 32640, plus 0.5 and
                // divided by 255, is just above 128 and truncates to 128. In between, 200 * 128
                // gives 100.
                const float product = float(wr[x]) * float(mr[x]);
                wr[x] = uint8_t((double(product) + 0.5) / 255.0);
            }
        });
    }
    errors.rethrow();
}
