#pragma once
// The record through which the still renderer and the GPU renderer share one render's pieces:
// which pictures take part in the pass, the pieces of the output each picture covers, the seam
// image the cut stage computed for each picture and the multiband level count. The renderer
// fills it on its first frame (or in a seam-only pass), later frames and the GPU blend
// processes read it. One record per render; it owns everything it holds.

#include <QPair>
#include <QRect>
#include <QRectF>
#include <QVector>

#include <utility>
#include <vector>

class ZImageCached;

// A piece of the output a picture covers: the inclusive rectangle of output pixels and the
// same rectangle in output coordinates (the unit square is the whole output).
struct PieceRect
{
    int left = 0;
    int top = 0;
    int right = 0;  // inclusive
    int bottom = 0; // inclusive
    double x = 0.0;
    double y = 0.0;
    double width = 0.0;
    double height = 0.0;
};

// The still renderer's own data of one piece slot, kept between frames: the first frame warps
// every piece and records its warp map; later frames (reuse set) replay the maps and restore
// the stored weights instead of cutting again.
struct SeamCacheEntry
{
    ZImageCached* storedWeight = nullptr;  // owned
    // owned; the piece's warp map: 8 bytes a pixel (a 16-bit four-channel buffer the size of
    // the piece or merged box) holding two floats, both negative = unmapped
    ZImageCached* coordinateMap = nullptr;
    int picture = -1;
    // A patch piece: it has a warp map but takes no part in the cut, so it stores no weight.
    bool patch = false;
    // Where each warped piece lies in the map, and the same piece in normalised panorama
    // coordinates.
    QVector<QPair<QRect, QRectF>> rects;
};

// One picture's pieces and seam image.
struct PictureRenderEntry
{
    PictureRenderEntry() = default;
    ~PictureRenderEntry() { reset(); }
    PictureRenderEntry(const PictureRenderEntry&) = delete;
    PictureRenderEntry& operator=(const PictureRenderEntry&) = delete;
    PictureRenderEntry(PictureRenderEntry&& other) noexcept { *this = std::move(other); }
    PictureRenderEntry& operator=(PictureRenderEntry&& other) noexcept;
    // Deletes the seam image and the second object.
    void reset();

    QVector<PieceRect> pieces;
    ZImageCached* seamImage = nullptr; // owned; one 8-bit channel, or none
    ZImageCached* cpuObject = nullptr; // owned; the still renderer's, or none
    int pictureIndex = -1;
};

struct RenderPieceSet
{
    RenderPieceSet() = default;
    ~RenderPieceSet() { clear(); }
    RenderPieceSet(const RenderPieceSet&) = delete;
    RenderPieceSet& operator=(const RenderPieceSet&) = delete;

    // Deletes the stored weights and clears seamsReady (warp maps and entries are kept).
    void dropWeights();
    // Deletes every entry and the CPU data and empties the slot map; the flags stay.
    void clear();
    // The indices of the CPU data of the pieces the cut stage uses (all but the patch pieces),
    // in the order of those pieces.
    QVector<int> cutEntries() const;
    // Replaces the entries by one piece per picture covering the whole output of w x h pixels,
    // without seam images.
    void setWholeOutputPieces(int pictureCount, int w, int h);

    QVector<bool> enabled; // one per picture: it takes part in the current pass
    std::vector<PictureRenderEntry> entries;
    QVector<SeamCacheEntry> cpuData;
    // For every piece slot of a render in processing order (one per valid piece, or one per
    // picture when the pieces of a full turn are merged): the CPU data index, -1 for none.
    QVector<int> slotMap;
    int levelCount = -1;
    bool seamsReady = false;   // the maps and weights of an earlier frame are replayed
    bool graphCutSeams = true; // false: a seam-only pass warps no pieces
    bool graphCut = false;     // unused
    bool fullRender = true;    // false: the renderer stops after its cut stage
};
using SeamCache = RenderPieceSet;
using RenderPieceCache = RenderPieceSet;
